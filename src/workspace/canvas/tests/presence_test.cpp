// The collaborators' pointer loop on the probe's real notebook: its timers
// on the probe's clock, the client build and the request as held background
// jobs, a scripted client that records every call, a window whose activity
// the test sets, and the hand-moved monotonic clock for the save pace.
#include "tavrik_desktop/workspace/canvas/presence.h"

#include "gate_probe.h"

#include "tavrik_desktop/workspace/canvas/canvas.h"
#include "tavrik_desktop/workspace/canvas/input.h"
#include "tavrik_desktop/workspace/presence_client.h"
#include "tavrik_desktop/workspace/web_editor/messages.h"
#include "tavrik_desktop/workspace/web_editor/placing.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <deque>
#include <limits>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::web_editor::testing;
namespace cv = tavrik_desktop::workspace::canvas;
namespace we = tavrik_desktop::workspace::web_editor;
namespace fs = std::filesystem;
using cv::Board;
using cv::CanvasPointer;
using cv::Node;
using cv::PresenceReply;
using we::SnapshotPage;
using namespace std::chrono_literals;

namespace {

// What the fake server was asked and answers.
struct Server {
    // Holds owned copies: the client receives its notebook id and path as string views, whose text
    // need not outlive the request, while the tests read the calls long after.
    struct Call {
        std::string notebook_id;
        std::string path;
        std::optional<cv::Point> point;
    };
    std::vector<Call> calls;
    // Has the user id of each attempt to build a client, refused ones too. Comparing its size with
    // that of `calls` tells whether a request reused the client or had a new one made.
    std::vector<std::string> connects;
    // The signed-in user; empty: signed out.
    std::string signed_in = "u1";
    // Answers in turn; then `standing`.
    std::deque<cv::PresenceResult> script;
    cv::PresenceResult standing = PresenceReply { "c1", {} };
};

// Records a call before it picks the answer, so a request scripted to fail counts like one that
// succeeds. The record lives in the shared Server and not in the client, because the loop drops
// its client after a failure and the counts must go on.
class ScriptedClient final : public cv::PresenceClient {
public:
    explicit ScriptedClient(std::shared_ptr<Server> server) : m_server(std::move(server)) {}
    cv::PresenceResult canvas_presence(
        std::string_view notebook_id, std::string_view path, std::optional<cv::Point> point) override
    {
        m_server->calls.push_back({ std::string(notebook_id), std::string(path), point });
        if (m_server->script.empty())
            return m_server->standing;
        // Moved out before pop_front, which destroys the front element.
        auto answer = std::move(m_server->script.front());
        m_server->script.pop_front();
        return answer;
    }

private:
    std::shared_ptr<Server> m_server;
};

// Pointers made here differ in id, name and x alone; user and y are fixed. Two lists built from
// the same arguments therefore compare equal, which the tests for unchanged pointers need.
CanvasPointer pointer(const char* id, float x)
{
    return { id, "1f-user", std::string("Peer ") + id, { x, 20 } };
}

// Hands page creation on to the probe and lets no page block its owner. It holds the probe by
// reference, so the probe must outlive the wiring this object is given to.
class PresenceProbePlacing final : public we::PlacingPorts {
public:
    explicit PresenceProbePlacing(GateProbe& probe) : m_probe(probe) {}
    tavrik_common::Result<std::unique_ptr<we::WebEditor>> create_page(
        QWidget& window, Workspace& workspace, we::PageLanguage language, we::EditorScope scope) const override
    {
        return m_probe.create_page(window, workspace, language, scope);
    }
    bool blocks_owner(const QWidget&) const override { return false; }

private:
    GateProbe& m_probe;
};

class CanvasPresenceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<GateProbe> probe;
    std::shared_ptr<Server> server;
    std::shared_ptr<bool> active;
    // Work the workspace asked to run in the background, in the order asked. Nothing here runs by
    // itself, so a test can change the state between the making of a request and its answer.
    std::vector<BackgroundJob> jobs;

    GateProbe& p() { return *probe; }
    Workspace& w() { return probe->workspace(); }
    cv::CanvasState& state() { return w().canvas; }

    // Replaces the whole list of bindings by this one. The default user matches the server's
    // default `signed_in`, so a plain bind() gets a client at the first try.
    void bind(const char* remote = "remote-1", const char* user = "u1")
    {
        w().sync_config.bindings = { { p().root(), user, remote, "editor" } };
    }
    // There is no widget to measure the surface, so the viewport is set by hand before the frame.
    // Tests that need another viewport or camera set it after this call.
    void show_canvas(const char* path = "Board.canvas")
    {
        p().open(path);
        state().viewport = { 0, 0, 1000, 700 };
        frame();
    }
    void frame() { cv::prepare_canvas_frame(w(), true, std::nullopt); }
    // Runs held jobs and their answers on this thread until none is left, including those that an
    // answer queues. Each job is taken out of the list before it runs, since it may append to
    // `jobs` and move the elements.
    void run_jobs()
    {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.erase(jobs.begin());
            if (auto answer = job())
                answer();
        }
    }
    // Moves the time on, answering each request as it is made.
    void pass(std::chrono::milliseconds time)
    {
        // One millisecond at a time, because the next timer can depend on an answer. A single jump
        // of 700 ms would leave the first request unanswered until the end, while in steps it is
        // answered at 350 and the next cycle can start from there.
        for (auto left = time; left > 0ms; left -= 1ms) {
            p().clock().advance(1ms);
            run_jobs();
        }
    }
    const std::vector<CanvasPointer>& shown() { return state().presence->pointers; }
    // Counts the gate's entries for the canvas card whose flag is false; the save tests read each
    // as one save begun.
    std::size_t saves_gated() const
    {
        return std::size_t(std::count(probe->entries().begin(), probe->entries().end(),
            GateEntry { we::Gate::CanvasCard, false }));
    }
    // Adds a sticky card with the next free number as id: "n1" on an empty board, "n2" on a board
    // of one card. Committing makes the editor dirty, and the final check makes sure that there is
    // something for the loop to save.
    void edit_board()
    {
        Board board = state().board;
        Node node = Node::make(tavrik_core::canvas::NodeKind::Sticky, 10, 10);
        node.id = "n" + std::to_string(board.nodes.size() + 1);
        board.nodes.push_back(node);
        QVERIFY2(cv::commit_canvas(w(), std::move(board)), w().error.value_or("not editable").c_str());
        // The loop's save, not the autosave's, is under test.
        w().autosave_task.reset();
        QVERIFY(w().session->editor()->dirty());
    }

private slots:
    // Qt Test calls this before each test function and each of its data rows, so no timer, job or
    // recorded call carries over from one to the next.
    void init()
    {
        probe = std::make_unique<GateProbe>();
        server = std::make_shared<Server>();
        active = std::make_shared<bool>(true);
        WindowWiring& wiring = w().wiring();
        we::setup_placing(wiring, std::make_shared<PresenceProbePlacing>(*probe));
        we::setup_page_messages(wiring);
        cv::setup_canvas(wiring);
        we::setup_snapshot(wiring);
        wiring.ports.run_in_background = [this](BackgroundJob job) { jobs.push_back(std::move(job)); };
        wiring.ports.window_active = [a = active] { return *a; };
        // The attempt is recorded before it is judged, so refused ones can be counted. With "u2"
        // signed in and "u1" asked for, the result is null, just as when nobody is signed in.
        wiring.ports.connect_presence = [s = server](const std::string& user) -> std::unique_ptr<cv::PresenceClient> {
            s->connects.push_back(user);
            if (s->signed_in.empty() || s->signed_in != user)
                return nullptr;
            return std::make_unique<ScriptedClient>(s);
        };
        tavrik_desktop::workspace::testing::Scratch::write(
            p().root() / "Board.canvas", Board {}.encode().expect("a valid board"));
        // Syncs are queued only for a window with a configuration folder.
        w().preferences_path = p().scratch().preferences();
        // Entries made during the setup must not count towards saves_gated().
        p().entries().clear();
    }
    void cleanup()
    {
        // Held jobs are destroyed without being run, while the workspace they were made for still
        // exists.
        jobs.clear();
        probe.reset();
    }

    // ----- Start, replacement and end.

    void a_binding_starts_the_loop_and_another_canvas_or_remote_replaces_it()
    {
        show_canvas();
        QVERIFY(!state().presence);
        pass(1000ms);
        QVERIFY(server->connects.empty());

        bind();
        frame();
        QVERIFY(state().presence);
        QCOMPARE(state().presence->notebook_id, std::string("remote-1"));
        QCOMPARE(state().presence->path, tavrik_desktop::workspace::testing::rel("Board.canvas"));
        // 349 ms and then 1 ms pin the first request to the end of a full interval: starting the
        // loop asks nothing at once.
        pass(349ms);
        QVERIFY(server->calls.empty());
        pass(1ms);
        QCOMPARE(server->calls.size(), std::size_t(1));
        QCOMPARE(server->calls[0].notebook_id, std::string("remote-1"));
        QCOMPARE(server->calls[0].path, std::string("Board.canvas"));
        QCOMPARE(server->connects, std::vector<std::string> { "u1" });

        // Frames of the same canvas keep the loop and its pace.
        pass(200ms);
        frame();
        // 200 + 150 make one interval of 350 ms. Had the frame in between restarted the pace, the
        // second request would come at 550 ms and this count would still be 1.
        pass(150ms);
        QCOMPARE(server->calls.size(), std::size_t(2));

        // Another remote: a new loop; the old one's request in flight is dropped.
        p().clock().advance(350ms);
        // The clock was moved without running jobs, so the request is made but still held when the
        // remote changes.
        QCOMPARE(jobs.size(), std::size_t(1));
        bind("remote-2");
        frame();
        run_jobs();
        // The held request still reaches the client and is counted as the third call; it is its
        // answer that no longer matters. The new loop then asks at 350 and 700 ms of the next
        // 1000, which makes five.
        QCOMPARE(server->calls.size(), std::size_t(3));
        pass(1000ms);
        QCOMPARE(server->calls.size(), std::size_t(5));
        QCOMPARE(server->calls[3].notebook_id, std::string("remote-2"));
        QCOMPARE(server->calls[4].notebook_id, std::string("remote-2"));

        // Another canvas replaces it too.
        tavrik_desktop::workspace::testing::Scratch::write(
            p().root() / "Folder" / "Other.canvas", Board {}.encode().expect("a valid board"));
        show_canvas("Folder/Other.canvas");
        QCOMPARE(state().presence->path, tavrik_desktop::workspace::testing::rel("Folder/Other.canvas"));
        pass(350ms);
        QCOMPARE(server->calls.back().path, std::string("Folder/Other.canvas"));

        // Unbound again: no record, no request.
        w().sync_config.bindings.clear();
        frame();
        QVERIFY(!state().presence);
        const std::size_t calls = server->calls.size();
        // Long enough for fourteen cycles of 350 ms, so a loop still running would show.
        pass(5000ms);
        QCOMPARE(server->calls.size(), calls);
    }

    void opening_a_note_ends_the_loop_at_its_next_cycle()
    {
        bind();
        show_canvas();
        pass(350ms);
        server->standing = PresenceReply { "c1", { pointer("p1", 5) } };
        pass(350ms);
        QCOMPARE(shown().size(), std::size_t(1));
        // An answer that arrives once the note is open changes nothing.
        p().clock().advance(350ms);
        p().open("Plan.md");
        // Counted before the late answer runs. That answer carries another cursor and no pointers:
        // if it were applied, it would queue a sync and empty the list.
        const std::size_t syncs = p().fakes().queued_syncs.size();
        server->standing = PresenceReply { "c2", {} };
        run_jobs();
        // The record outlives the dropped answer; it is the next cycle, 350 ms later, that finds
        // the canvas gone and removes it.
        QVERIFY(state().presence);
        QCOMPARE(shown().size(), std::size_t(1));
        QCOMPARE(p().fakes().queued_syncs.size(), syncs);
        pass(350ms);
        QVERIFY(!state().presence);
        const std::size_t calls = server->calls.size();
        pass(5000ms);
        QCOMPARE(server->calls.size(), calls);
    }

    // ----- The cycle.

    void successes_come_every_350_ms_failures_after_4_s_with_a_new_client()
    {
        bind();
        show_canvas();
        // A plain string in place of a reply stands for a failed request. The failure falls on the
        // second cycle, so a normal interval can be measured before it and another after the
        // recovery.
        server->script = { PresenceReply { "c1", {} }, std::string("offline"), PresenceReply { "c1", {} } };
        pass(350ms);
        QCOMPARE(server->calls.size(), std::size_t(1));
        pass(350ms);
        QCOMPARE(server->calls.size(), std::size_t(2));
        QCOMPARE(server->connects.size(), std::size_t(1));
        // The retry is due 4000 ms after the failure: nothing at 3999, the request one millisecond
        // later.
        pass(3999ms);
        QCOMPARE(server->calls.size(), std::size_t(2));
        pass(1ms);
        QCOMPARE(server->calls.size(), std::size_t(3));
        // The failed client was dropped and made again.
        QCOMPARE(server->connects.size(), std::size_t(2));
        pass(350ms);
        QCOMPARE(server->calls.size(), std::size_t(4));
        QCOMPARE(server->connects.size(), std::size_t(2));
    }

    void without_a_usable_account_nothing_is_asked_data()
    {
        QTest::addColumn<QString>("signed_in");
        QTest::newRow("signed out") << "";
        QTest::newRow("another user") << "u2";
    }
    void without_a_usable_account_nothing_is_asked()
    {
        QFETCH(QString, signed_in);
        server->signed_in = signed_in.toStdString();
        bind();
        show_canvas();
        pass(350ms);
        // The client is asked for with the binding's user, whoever is signed in. A refused client
        // counts as a failure, so the next attempt comes 4 s later instead of after 350 ms.
        QCOMPARE(server->connects, std::vector<std::string> { "u1" });
        pass(3999ms);
        QCOMPARE(server->connects.size(), std::size_t(1));
        pass(1ms);
        QCOMPARE(server->connects.size(), std::size_t(2));
        QVERIFY(server->calls.empty());
        // Signed in as the binding's user: the next try asks.
        server->signed_in = "u1";
        pass(4000ms);
        QCOMPARE(server->calls.size(), std::size_t(1));
    }

    void an_inactive_window_asks_nothing_and_hides_the_pointers()
    {
        bind();
        show_canvas();
        server->standing = PresenceReply { "c1", { pointer("p1", 5), pointer("p2", 9) } };
        pass(350ms);
        QCOMPARE(shown().size(), std::size_t(2));
        *active = false;
        QSignalSpy redraws(&w(), &Workspace::changed);
        pass(350ms);
        QVERIFY(shown().empty());
        QCOMPARE(redraws.size(), 1);
        // Further cycles find the list empty already and must not ask for a redraw again, so the
        // count stays at one.
        pass(3000ms);
        QCOMPARE(server->calls.size(), std::size_t(1));
        QCOMPARE(redraws.size(), 1);
        // Back within about a second of the activation.
        *active = true;
        pass(1000ms);
        // Exactly one request fits into this second, so an inactive window is looked at less often
        // than every 350 ms.
        QCOMPARE(server->calls.size(), std::size_t(2));
        QCOMPARE(shown().size(), std::size_t(2));
    }

    void the_point_sent_is_the_world_point_under_the_mouse_data()
    {
        QTest::addColumn<bool>("has_mouse");
        QTest::addColumn<QPointF>("mouse");
        QTest::addColumn<bool>("inside");
        QTest::addColumn<QPointF>("world");
        // Surface at (100, 50), 800 × 600; camera offset (10, 20), zoom 2.
        QTest::newRow("top-left edge") << true << QPointF(100, 50) << true << QPointF(-5, -10);
        // World = (mouse − surface origin − camera offset) / zoom. Here x is (900 − 100 − 10) / 2
        // = 395 and y is (650 − 50 − 20) / 2 = 290. The surface ends at 900 and 650, and a point
        // right on an edge still counts as inside; 900.5 does not.
        QTest::newRow("bottom-right edge") << true << QPointF(900, 650) << true << QPointF(395, 290);
        QTest::newRow("inside") << true << QPointF(310, 270) << true << QPointF(100, 100);
        QTest::newRow("right of it") << true << QPointF(900.5, 300) << false << QPointF();
        QTest::newRow("above it") << true << QPointF(300, 49) << false << QPointF();
        QTest::newRow("left the surface") << false << QPointF() << false << QPointF();
    }
    void the_point_sent_is_the_world_point_under_the_mouse()
    {
        QFETCH(bool, has_mouse);
        QFETCH(QPointF, mouse);
        QFETCH(bool, inside);
        QFETCH(QPointF, world);
        bind();
        show_canvas();
        // Set after show_canvas(), which writes a viewport of its own. No frame is prepared in
        // between, so the request has to read these values when it is made.
        state().viewport = { 100, 50, 800, 600 };
        state().camera = { 10, 20, 2 };
        if (has_mouse)
            state().mouse = cv::Point { float(mouse.x()), float(mouse.y()) };
        pass(350ms);
        // Sent in any case, with the point or without.
        QCOMPARE(server->calls.size(), std::size_t(1));
        const auto& sent = server->calls[0].point;
        QCOMPARE(sent.has_value(), inside);
        if (inside) {
            QCOMPARE(sent->x, float(world.x()));
            QCOMPARE(sent->y, float(world.y()));
        }
    }

    void the_path_sent_joins_components_with_slashes()
    {
        const auto nested = tavrik_desktop::workspace::testing::rel("Projects/2026/Board.canvas");
        QCOMPARE(cv::presence_path(nested), std::string("Projects/2026/Board.canvas"));
        // The single byte B3 is not valid UTF-8 at this place. It is sent as the replacement
        // character U+FFFD, whose three bytes are expected below, so the path stays valid text.
        const auto odd = cv::NotebookPath::make(std::string_view("Dzia\xB3/Board.canvas"));
        QVERIFY(odd);
        QCOMPARE(cv::presence_path(*odd), std::string("Dzia\xEF\xBF\xBD/Board.canvas"));
    }

    // ----- Answers.

    void answers_queue_syncs_when_the_cursor_moves_and_replace_changed_pointers()
    {
        bind();
        show_canvas();
        const std::vector<CanvasPointer> two { pointer("p1", 5), pointer("p2", 9) };
        CanvasPointer far = pointer("p3", 0);
        far.point.x = std::numeric_limits<float>::infinity();
        // One answer for each step below: a first cursor, the same again, a new cursor with the
        // same pointers, a failure, and after it the known cursor with one far pointer. Cursor and
        // pointers change at different steps, so syncs and redraws can be told apart.
        server->script = { PresenceReply { "c1", two }, PresenceReply { "c1", two }, PresenceReply { "c2", two },
            std::string("offline"), PresenceReply { "c2", { far } } };
        QSignalSpy redraws(&w(), &Workspace::changed);
        pass(350ms);
        // The first answer always counts as a change of the cursor.
        QCOMPARE(p().fakes().queued_syncs, std::vector<fs::path> { p().root() });
        QCOMPARE(shown(), two);
        QCOMPARE(redraws.size(), 1);
        // The same cursor and pointers: no sync, no redraw.
        pass(350ms);
        QCOMPARE(p().fakes().queued_syncs.size(), std::size_t(1));
        QCOMPARE(redraws.size(), 1);
        pass(350ms);
        QCOMPARE(p().fakes().queued_syncs.size(), std::size_t(2));
        QCOMPARE(redraws.size(), 1);
        // A failure empties the pointers.
        pass(350ms);
        QVERIFY(shown().empty());
        QCOMPARE(redraws.size(), 2);
        // A pointer beyond float range is kept in the list (the painter skips it).
        pass(4000ms);
        QCOMPARE(shown().size(), std::size_t(1));
        // The cursor "c2" is remembered through the failure, so getting it again queues no further
        // sync.
        QCOMPARE(p().fakes().queued_syncs.size(), std::size_t(2));
    }

    // ----- The periodic save.

    void a_dirty_synchronised_canvas_is_saved_once_a_second()
    {
        bind();
        show_canvas();
        edit_board();
        pass(350ms);
        // Not a second since the loop started.
        QCOMPARE(saves_gated(), std::size_t(0));
        QVERIFY(w().session->editor()->dirty());
        // Two clocks are at work: pass() drives the timers, while the save's pace is read from
        // this one, which stands still unless it is moved here.
        p().fakes().clock.advance(1000ms);
        pass(350ms);
        QCOMPARE(saves_gated(), std::size_t(1));
        QVERIFY(!w().session->editor()->dirty());
        QVERIFY(tavrik_desktop::workspace::testing::Scratch::read(p().root() / "Board.canvas").find("\"n1\"")
            != std::string::npos);
        // Clean: nothing to save however long it has been.
        p().fakes().clock.advance(5000ms);
        pass(350ms);
        QCOMPARE(saves_gated(), std::size_t(1));
        // A failed request saves nothing.
        edit_board();
        server->script = { std::string("offline") };
        pass(350ms);
        QCOMPARE(saves_gated(), std::size_t(1));
        // The retry succeeds and the save follows it. The 5000 ms moved on earlier still count,
        // since nothing was saved in between.
        pass(4000ms);
        QCOMPARE(saves_gated(), std::size_t(2));
        QVERIFY(!w().session->editor()->dirty());
    }

    // A running sync and an open conflict each hold the save back for a cycle. The clock is moved
    // once, at the start, so the last save shows that a cycle held back does not use up the second
    // already waited.
    void the_save_waits_for_sync_runs_and_conflicts()
    {
        bind();
        show_canvas();
        edit_board();
        p().fakes().clock.advance(1000ms);
        w().sync_running = true;
        pass(350ms);
        QCOMPARE(saves_gated(), std::size_t(0));
        w().sync_running = false;
        w().save_conflict = true;
        pass(350ms);
        QCOMPARE(saves_gated(), std::size_t(0));
        QVERIFY(w().session->editor()->dirty());
        w().save_conflict = false;
        pass(350ms);
        QCOMPARE(saves_gated(), std::size_t(1));
        QVERIFY(!w().session->editor()->dirty());
    }

    void a_save_ending_in_a_conflict_opens_the_dialog_once()
    {
        Board board;
        Node node = Node::make(tavrik_core::canvas::NodeKind::Sticky, 0, 0);
        node.id = "a";
        node.text = "base";
        board.nodes = { node };
        const fs::path file = p().root() / "Board.canvas";
        tavrik_desktop::workspace::testing::Scratch::write(file, board.encode().expect("a valid board"));
        bind();
        show_canvas();
        board.nodes[0].text = "mine";
        QVERIFY(cv::commit_canvas(w(), board));
        w().autosave_task.reset();
        // The file now differs both from what was loaded and from the edit in the editor, so the
        // loop's save cannot simply write over it.
        board.nodes[0].text = "theirs";
        tavrik_desktop::workspace::testing::Scratch::write(file, board.encode().expect("a valid board"));
        p().fakes().clock.advance(1000ms);
        pass(350ms);
        QVERIFY(w().save_conflict);
        QCOMPARE(p().fakes().conflicts_opened, 1);
        p().fakes().clock.advance(5000ms);
        // Four more cycles, with well over a second passed for the save's pace: the conflict still
        // open must keep the dialog from being opened again.
        pass(1400ms);
        QCOMPARE(p().fakes().conflicts_opened, 1);
        // Nothing typed is lost.
        QVERIFY(w().session->editor()->text.find("mine") != std::string::npos);
    }

    void an_open_card_is_read_and_stays_open_for_the_save()
    {
        Board board;
        Node node = Node::make(tavrik_core::canvas::NodeKind::Sticky, 0, 0);
        // The card the probe's card page holds.
        node.id = "c1";
        board.nodes = { node };
        tavrik_desktop::workspace::testing::Scratch::write(
            p().root() / "Board.canvas", board.encode().expect("a valid board"));
        bind();
        show_canvas();
        PageRecord& page = p().make_live(SnapshotPage::Canvas);
        edit_board();
        p().fakes().clock.advance(1000ms);
        pass(350ms);
        // The save passes the gate first and then waits for the card page's text. The board is
        // written when the page has answered, so the file holds both the typed text and the card
        // added by edit_board(), "n2".
        QCOMPARE(saves_gated(), std::size_t(1));
        QCOMPARE(page.requests().size(), std::size_t(1));
        QVERIFY(page.requests().back().find(", true, ") == std::string::npos);
        p().answer(SnapshotPage::Canvas, std::string("typed"));
        QVERIFY(state().editing);
        QVERIFY(!w().session->editor()->dirty());
        const std::string saved = tavrik_desktop::workspace::testing::Scratch::read(p().root() / "Board.canvas");
        QVERIFY(saved.find("typed") != std::string::npos);
        QVERIFY(saved.find("\"n2\"") != std::string::npos);
    }
};

} // namespace

// The class is in an unnamed namespace, so this is how the test gets out of this file, as a plain
// QObject.
std::unique_ptr<QObject> make_presence_test()
{
    return std::make_unique<CanvasPresenceTest>();
}

#include "presence_test.moc"
