// The toolbar's commands on the probe's real notebook, with a recording card
// page that the test answers as the page would ("change", "save",
// "snapshot"), a recording picker and a background executor whose jobs run
// when the test says.
#include "tavrik_desktop/workspace/canvas/commands.h"

#include "gate_probe.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/workspace/canvas/canvas.h"
#include "tavrik_desktop/workspace/canvas/panel_commands.h"
#include "tavrik_desktop/workspace/canvas/view_rules.h"
#include "tavrik_desktop/workspace/setup/path_picker.h"
#include "tavrik_desktop/workspace/web_editor/images.h"
#include "tavrik_desktop/workspace/web_editor/messages.h"
#include "tavrik_desktop/workspace/web_editor/placing.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtTest/QTest>

#include <fstream>

#include <sys/stat.h>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::web_editor::testing;
namespace cv = tavrik_desktop::workspace::canvas;
namespace we = tavrik_desktop::workspace::web_editor;
namespace fs = std::filesystem;
using cv::Board;
using cv::Node;
using cv::NodeKind;
using we::SnapshotPage;
using namespace std::chrono_literals;

namespace {

// Makes a plain, unlocked card whose fixed size the tests' numbers build on: 184 wide and 124
// high, or 72 high for a topic. The position is the top left corner, so a topic at (100, 50) ends
// at x 284 and y 122.
Node command_card(std::string id, float x, float y = 0, NodeKind kind = NodeKind::Sticky)
{
    Node node;
    node.id = std::move(id);
    node.kind = kind;
    node.x = x;
    node.y = y;
    node.width = 184;
    node.height = kind == NodeKind::Topic ? 72 : 124;
    node.text = "card";
    node.rich = false;
    return node;
}

// Both lists are taken by value and moved in, so a test that needs the nodes or edges later has to
// read them from the returned board.
Board command_board_of(std::vector<Node> nodes, std::vector<tavrik_core::canvas::Edge> edges = {})
{
    Board board;
    board.nodes = std::move(nodes);
    board.edges = std::move(edges);
    return board;
}

// Writes the leading bytes and then sets the file's length, so a large file costs no large write:
// the added part reads as zeros. The stream is a temporary that closes at the end of its
// statement; the resize has to come after that, once the bytes are flushed. A size below the
// number of bytes would cut them off.
void write_bytes(const fs::path& path, std::string_view bytes, std::uintmax_t size)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    fs::resize_file(path, size);
}

const std::string_view PNG_SIGNATURE = "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0";

// The picker: records what it was asked and answers when the test says.
struct Picker final : setup::PathPicker {
    std::vector<setup::PathRequest> requests;
    // Holds the callback of the latest ask. It is empty before the first ask and after each
    // answer, so a test has to click the tool before it chooses.
    std::function<void(setup::PathAnswer)> pending;
    void ask(QWidget&, const setup::PathRequest& request, std::function<void(setup::PathAnswer)> answer) override
    {
        requests.push_back(request);
        pending = std::move(answer);
    }
    // Empties the pending callback before calling it, so an answer that asks again can store its
    // new callback without losing it. One ask can be answered once; a choose with nothing pending
    // throws std::bad_function_call.
    void choose(setup::PathAnswer answer) { std::exchange(pending, nullptr)(std::move(answer)); }
    // Shorthand for the common case: one chosen path, wrapped as a list of one.
    void choose(const fs::path& path) { choose(setup::PathAnswer { setup::PathAnswer::Paths { { path } } }); }
};

// The probe's page factory behind placing, so that a card opened by a
// command gets a page the test makes ready.
class ProbePlacing final : public we::PlacingPorts {
public:
    // Keeps a reference and no ownership, so the probe has to outlive any page creation through
    // these ports.
    explicit ProbePlacing(GateProbe& probe) : m_probe(probe) {}
    // Hands the request to the probe, whose records then let a test count the pages created and
    // read the scripts sent to them.
    tavrik_common::Result<std::unique_ptr<we::WebEditor>> create_page(
        QWidget& window, Workspace& workspace, we::PageLanguage language, we::EditorScope scope) const override
    {
        return m_probe.create_page(window, workspace, language, scope);
    }
    bool blocks_owner(const QWidget&) const override { return false; }

private:
    GateProbe& m_probe;
};

// Qt Test runs init before and cleanup after each test function, and once per data row, so no
// board, page or job carries over. A test shows a board, clicks a tool by its id and then plays
// the outside world itself: it answers the page, the picker or the queued jobs, and checks the
// canvas state in between. That makes each waiting step visible without real time or threads.
class CanvasCommandsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<GateProbe> probe;
    // Shared with the path picker registration, so the test can read the requests that the
    // commands made and answer them.
    std::shared_ptr<Picker> picker;
    // Background work that was handed over but not yet run. A test can change the workspace while
    // a job sits here, which is how late results are tried out.
    std::vector<BackgroundJob> jobs;

    GateProbe& p() { return *probe; }
    Workspace& w() { return probe->workspace(); }
    // Looked up again at each call. The returned reference belongs to the probe's workspace and
    // ends with it.
    cv::CanvasState& state() { return probe->workspace().canvas; }
    fs::path file() const { return probe->root() / "Board.canvas"; }
    // The folder above the notebook's root. Images to pick are put here, so a stored image has to
    // be a copy inside the notebook.
    fs::path outside() const { return probe->root().parent_path(); }

    // Writes the board to disk and opens it the way a notebook file is opened. Plan.md is opened
    // first, so that Board.canvas is not the shown file while it is overwritten and the second
    // open switches to it. May be called more than once in a test.
    void show(const Board& board)
    {
        p().open("Plan.md");
        tavrik_desktop::workspace::testing::Scratch::write(file(), board.encode().expect("a valid board"));
        p().open("Board.canvas");
        // No surface is laid out in these tests, so the viewport is given by hand: 1000 × 700 at
        // the origin. Centring a new card and fitting the board need a size to work with.
        state().viewport = { 0, 0, 1000, 700 };
        load();
    }
    // Fills the canvas state from the editor's text, under the key of root and path. The key has
    // to name the shown canvas: the_page_messages_store_the_card_text changes it and the page's
    // text is then dropped.
    void load()
    {
        state().load(cv::CanvasKey { p().root(), tavrik_desktop::workspace::testing::rel("Board.canvas") },
            w().session->editor()->text, std::nullopt, {});
    }
    void click(std::string_view id) { cv::run_canvas_tool(w(), p().window(), id); }
    // A message of the card page's current load.
    void post(const char* type, std::optional<std::string> text = std::nullopt)
    {
        // The generation is read from the page at the moment of posting, so the message counts as
        // one of the current load. The page has to exist by then, which is why tests call
        // make_live or place the editor first.
        nlohmann::json message = { { "type", type }, { "generation", we::canvas_page(w())->generation } };
        // Without a text the field is left out altogether, not sent as null or as an empty string.
        if (text)
            message["text"] = *text;
        p().post(SnapshotPage::Canvas, message.dump());
    }
    // Runs the queue in order, until it is empty. Each job does its work and may return an answer,
    // which is run right after it on the test's own thread.
    void run_jobs()
    {
        while (!jobs.empty()) {
            // The job is moved out and erased before it runs. A job or its answer may queue
            // another one, which would grow the vector and invalidate a reference to its front.
            auto job = std::move(jobs.front());
            jobs.erase(jobs.begin());
            if (auto answer = job())
                answer();
        }
    }
    // The one card of a kind, or null when there is none and also when there are several, so a
    // null check catches a card added twice. The pointer goes into the board's node list and must
    // not be used after the board changes.
    const Node* only(NodeKind kind)
    {
        const Node* found = nullptr;
        for (const Node& node : state().board.nodes)
            if (node.kind == kind) {
                if (found)
                    return nullptr;
                found = &node;
            }
        return found;
    }
    // Lists the files in the notebook's task folder. A missing folder gives an empty list, as does
    // a plain file in its place, where a directory iterator would throw.
    std::vector<fs::path> task_files() const
    {
        std::vector<fs::path> out;
        const fs::path folder = probe->root() / ".tavrik" / "tasks";
        if (fs::is_directory(folder))
            for (const auto& entry : fs::directory_iterator(folder))
                out.push_back(entry.path());
        return out;
    }
    // Lists the stored images, with the same empty list for a missing folder. It looks at the disk
    // and not at the board, so it also finds images that no card refers to.
    std::vector<fs::path> images() const
    {
        std::vector<fs::path> out;
        const fs::path folder = probe->root() / ".tavrik" / "images";
        if (fs::is_directory(folder))
            for (const auto& entry : fs::directory_iterator(folder))
                out.push_back(entry.path());
        return out;
    }

private slots:
    void init()
    {
        probe = std::make_unique<GateProbe>();
        WindowWiring& wiring = w().wiring();
        we::setup_placing(wiring, std::make_shared<ProbePlacing>(*probe));
        we::setup_page_messages(wiring);
        cv::setup_canvas(wiring);
        we::setup_snapshot(wiring);
        // Queues instead of running. A test can thus check that the board is still unchanged after
        // a pick and go on with run_jobs when it likes.
        wiring.ports.run_in_background = [this](BackgroundJob job) { jobs.push_back(std::move(job)); };
        picker = std::make_shared<Picker>();
        setup::set_path_picker(picker);
    }
    // Also runs after a failed check, which leaves the test function early, so this is the place
    // to undo what outlives the probe: the picker registration and the language. The jobs go
    // before the probe, as their closures may refer to its workspace. Without the language reset,
    // the English row of the task test would break later tests that expect Polish text such as
    // "Wybierz obraz".
    void cleanup()
    {
        setup::set_path_picker(nullptr);
        jobs.clear();
        probe.reset();
        tavrik_desktop::locale::set(false);
    }

    // ----- The table.

    void the_table_holds_the_toolbar_buttons()
    {
        // Separators and readouts are left out, since they are not buttons that can run a command.
        std::vector<std::string_view> shown;
        for (const auto& item : cv::toolbar_items(state(), true))
            if (!item.separator() && item.readout.empty())
                shown.push_back(item.button.id);
        std::vector<std::string_view> table;
        // The tools that leave a card open while they run. The others first ask the page for its
        // text.
        std::vector<std::string_view> at_once;
        for (const cv::CanvasTool& tool : cv::canvas_tools()) {
            table.push_back(tool.id);
            if (!tool.ends_editing)
                at_once.push_back(tool.id);
        }
        // Compares whole lists, so the order counts too: a new button has to take the same place
        // in the toolbar and in the table.
        QCOMPARE(table, shown);
        QCOMPARE(at_once, (std::vector<std::string_view> { "canvas-edit", "canvas-undo", "canvas-redo",
                              "canvas-zoom-out", "canvas-zoom-in", "canvas-fit" }));
    }

    // ----- Ending card text first.

    void a_new_card_waits_for_the_edited_cards_text()
    {
        // Follows the undo list through the whole path: the typed "card!" is step one, the page's
        // final "card!?" step two, the new text card step three.
        show(command_board_of({ command_card("c1", 0) }));
        PageRecord& page = p().make_live(SnapshotPage::Canvas);
        we::canvas_page(w())->visible = true;
        post("change", "card!");
        QCOMPARE(state().board.nodes[0].text, std::string("card!"));
        QCOMPARE(state().undo.size(), std::size_t(1));

        // The command is held back here: the page got one request and the board still has one
        // card.
        click("canvas-add-text");
        QCOMPARE(page.requests().size(), std::size_t(1));
        QCOMPARE(state().board.nodes.size(), std::size_t(1));
        // A second click while the page is asked: nothing at all.
        click("canvas-add-text");
        QCOMPARE(page.requests().size(), std::size_t(1));
        QVERIFY(!w().error);

        // The answer does two things in order: it stores the edited card's text, then runs the
        // held command.
        p().answer(SnapshotPage::Canvas, std::string("card!?"));
        QCOMPARE(state().board.nodes.size(), std::size_t(2));
        const Node& sticky = state().board.nodes[0];
        QCOMPARE(sticky.text, std::string("card!?"));
        QVERIFY(sticky.rich);
        // The sticky's text is a step of its own, before the new card's.
        QCOMPARE(state().undo.size(), std::size_t(3));
        // An undo entry is the board as it was before a step. The last one therefore has a single
        // card that already carries the final text, so undoing the new card keeps what was typed.
        QCOMPARE(state().undo.back().nodes.size(), std::size_t(1));
        QCOMPARE(state().undo.back().nodes[0].text, std::string("card!?"));
        QVERIFY(!we::canvas_page(w())->visible);
        const Node* text = only(NodeKind::Text);
        QVERIFY(text);
        // The new card is open but its page is not filled yet: no command waits and the loaded
        // flag is false.
        QCOMPARE(*state().editing, (cv::CanvasEditing { text->id, std::nullopt, false }));
        QCOMPARE(state().selection, (tavrik_core::canvas::Selection { text->id }));
        // On disk through the autosave, as any edit.
        QVERIFY(w().session->editor()->dirty());
    }

    void a_silent_page_drops_the_click()
    {
        // The limit is 3000 ms on the probe's clock: 2999 ms shows nothing, one more brings the
        // error. The click is dropped with the request, while the edited card stays open so that
        // its text is not lost from view.
        show(command_board_of({ command_card("c1", 0) }));
        PageRecord& page = p().make_live(SnapshotPage::Canvas);
        click("canvas-add-sticky");
        p().clock().advance(2999ms);
        QVERIFY(!w().error);
        p().clock().advance(1ms);
        QCOMPARE(w().error, std::optional<std::string>(we::TIMED_OUT));
        QCOMPARE(page.releases(), std::size_t(1));
        QCOMPARE(state().board.nodes.size(), std::size_t(1));
        QCOMPARE(state().editing->id, std::string("c1"));
        // A late answer runs nothing.
        p().answer(SnapshotPage::Canvas, std::string("late"));
        // The request is over once it has timed out, so the held click must not run on an answer
        // that comes afterwards.
        QCOMPARE(state().board.nodes.size(), std::size_t(1));
    }

    void the_page_messages_store_the_card_text()
    {
        // A plain text with characters that the page writes escaped. The stored "50% off!" and the
        // page's "50\% off\!" differ as strings though nothing was typed, so a bare string
        // comparison would turn the card rich and add an undo step.
        Node plain = command_card("c1", 0);
        plain.text = "50% off!";
        show(command_board_of({ plain, command_card("c2", 300) }));
        PageRecord& page = p().make_live(SnapshotPage::Canvas);

        // Opened and closed without typing: the page answers with what it
        // was given, and the card stays plain.
        post("canvas-done");
        QCOMPARE(page.requests().size(), std::size_t(1));
        p().answer(SnapshotPage::Canvas, std::string("50\\% off\\!"));
        QVERIFY(!state().editing);
        QCOMPARE(state().board.nodes[0], plain);
        QVERIFY(state().undo.empty());

        // One typed character, saved by the page's save.
        p().make_live(SnapshotPage::Canvas);
        // Closing ended the editing, so the page was made live again. Now the text differs by one
        // typed character, and the page's escaped form is stored with the card marked rich.
        post("save", "50\\% off\\!x");
        QCOMPARE(state().board.nodes[0].text, std::string("50\\% off\\!x"));
        QVERIFY(state().board.nodes[0].rich);
        QCOMPARE(state().undo.size(), std::size_t(1));
        // The save asks the page once more before it writes.
        p().answer(SnapshotPage::Canvas, std::string("50\\% off\\!x"));
        // The second answer equals what is already stored, so it adds no undo step; the file is
        // then written and the editor is no longer dirty.
        QCOMPARE(state().undo.size(), std::size_t(1));
        QVERIFY(!w().session->editor()->dirty());
        QCOMPARE(Board::decode(tavrik_desktop::workspace::testing::Scratch::read(file())).expect("saved").nodes[0].text,
            std::string("50\\% off\\!x"));

        // The card deleted meanwhile: its text is dropped.
        Board without = state().board;
        // Removes the card that the page still edits. A text that arrives for its id has no card
        // to go to and must not land on the remaining "c2".
        without.nodes.erase(without.nodes.begin());
        QVERIFY(cv::commit_canvas(w(), without));
        post("change", "gone");
        QCOMPARE(state().board, without);
        // Another canvas shown: dropped too.
        p().make_live(SnapshotPage::Canvas);
        // "c2" does exist on the board, so the changed path in the key is the reason that the text
        // is dropped, not a missing card.
        state().editing->id = "c2";
        state().key->path = tavrik_desktop::workspace::testing::rel("Other.canvas");
        post("change", "elsewhere");
        QCOMPARE(state().board, without);
    }

    // ----- The commands.

    void a_shape_is_selected_not_opened()
    {
        // No card is being edited, so the command runs within the click, without a page to wait
        // for.
        show(command_board_of({ command_card("c1", 0) }));
        click("canvas-add-shape");
        const Node* shape = only(NodeKind::Rectangle);
        QVERIFY(shape);
        QCOMPARE(state().selection, (tavrik_core::canvas::Selection { shape->id }));
        QVERIFY(!state().editing);
        QCOMPARE(state().undo.size(), std::size_t(1));
    }

    void add_branch_data()
    {
        // The expected place of the new child; x and y are not checked in the rows without a
        // branch, where they are just zeros.
        QTest::addColumn<QString>("selected");
        QTest::addColumn<float>("x");
        QTest::addColumn<float>("y");
        QTest::addColumn<bool>("branch");
        // The parent "t" at (100, 50), 184 × 72, with two children already.
        QTest::newRow("topic with two children") << "t" << 344.0f << 242.0f << true;
        // The parent at (999900, 999990) would put its child at x 999900 + 184 + 60 = 1000144 and,
        // with one child already, at y 999990 + 96 = 1000086. Both are held at 1000000.
        QTest::newRow("topic at the board's edge") << "far" << 1000000.0f << 1000000.0f << true;
        QTest::newRow("two cards") << "t,s" << 0.0f << 0.0f << false;
        QTest::newRow("a sticky") << "s" << 0.0f << 0.0f << false;
    }
    void add_branch()
    {
        QFETCH(QString, selected);
        QFETCH(float, x);
        QFETCH(float, y);
        QFETCH(bool, branch);
        // The first row's child goes 60 right of the parent, 100 + 184 + 60 = 344, and 96 lower
        // for each child there is, 50 + 2 × 96 = 242. Children are counted by the edges that leave
        // the parent: "k1" to "k2" adds nothing to the count for "t", and where the children stand
        // makes no difference.
        const Board shown = command_board_of(
            { command_card("t", 100, 50, NodeKind::Topic), command_card("k1", 400, 50, NodeKind::Topic),
                command_card("k2", 400, 200, NodeKind::Topic), command_card("s", 100, 400),
                command_card("far", 999900, 999990, NodeKind::Topic) },
            { { "t", "k1" }, { "t", "k2" }, { "k1", "k2" }, { "far", "k1" } });
        show(shown);
        state().selection.clear();
        for (const QString& id : selected.split(','))
            state().selection.insert(id.toStdString());
        click("canvas-topic");

        // The card and its edge make one step, so a single undo removes both.
        QCOMPARE(state().undo.size(), std::size_t(1));
        QCOMPARE(state().board.nodes.size(), shown.nodes.size() + 1);
        // A new card is appended, so it is the last node.
        const Node& child = state().board.nodes.back();
        QCOMPARE(child.kind, NodeKind::Topic);
        QCOMPARE(child.height, 72.0f);
        QCOMPARE(state().selection, (tavrik_core::canvas::Selection { child.id }));
        QCOMPARE(*state().editing, (cv::CanvasEditing { child.id, std::nullopt, false }));
        if (branch) {
            QCOMPARE(child.x, x);
            QCOMPARE(child.y, y);
            QCOMPARE(state().board.edges.size(), shown.edges.size() + 1);
            QCOMPARE(state().board.edges.back(), (tavrik_core::canvas::Edge { selected.toStdString(), child.id }));
            // The branch has already fitted the view to the board, new card included; fitting
            // again must therefore leave the camera as it is.
            const cv::Camera shown_camera = state().camera;
            state().fit();
            QCOMPARE(state().camera, shown_camera);
        } else {
            // With two cards selected, or a card that is no topic, there is no parent to attach
            // to. The topic is still added, but on its own and without an edge.
            QCOMPARE(state().board.edges, shown.edges);
            const auto centre = cv::surface_centre(state());
            QVERIFY(child.x + child.width / 2 >= centre.x); // centred, or moved right of a card
        }
    }

    void a_branch_that_writes_nothing_changes_nothing()
    {
        // A selected topic would normally get a child, so the running sync alone stops the write.
        // The selection, the open card and the camera have to stay too, or the user would lose
        // their place for nothing.
        show(command_board_of({ command_card("t", 100, 50, NodeKind::Topic), command_card("s", 400, 50) }));
        state().selection = { "t" };
        state().editing = cv::CanvasEditing { "s", std::nullopt, false };
        // A position and zoom unlike a fitted view, so that a fit would show up as a change.
        state().camera = { 5, 6, 0.5f };
        const Board board = state().board;
        const cv::Camera camera = state().camera;
        w().sync_running = true;
        // Called directly and not through a click, which would first end the editing of "s".
        cv::add_canvas_branch(w());
        QCOMPARE(state().board, board);
        QCOMPARE(state().selection, (tavrik_core::canvas::Selection { "t" }));
        QCOMPARE(state().camera, camera);
        QCOMPARE(state().editing, std::optional(cv::CanvasEditing { "s", std::nullopt, false }));
    }

    void the_drawing_toggle_data()
    {
        // The second column says whether the pen is on afterwards. With any of the three listed
        // tools in use, the click puts it away; it does not change over to the pen.
        QTest::addColumn<QString>("tool");
        QTest::addColumn<bool>("pen");
        QTest::newRow("off") << "off" << true;
        QTest::newRow("pen") << "pen" << false;
        QTest::newRow("marker") << "marker" << false;
        QTest::newRow("eraser") << "eraser" << false;
    }
    void the_drawing_toggle()
    {
        QFETCH(QString, tool);
        QFETCH(bool, pen);
        show(command_board_of({ command_card("c1", 0) }));
        // Both are set beforehand, since the click has to clear them whether it turns drawing on
        // or off.
        state().marquee = true;
        state().arrange_panel = true;
        if (tool == "pen")
            state().ink = tavrik_core::canvas::Brush::Pen;
        else if (tool == "marker")
            state().ink = tavrik_core::canvas::Brush::Marker;
        else if (tool == "eraser")
            state().eraser = true;
        // A counter that grows by one for each request to focus the surface, so the test compares
        // it with its earlier value.
        const int focus = w().canvas_focus;
        click("canvas-pen");
        QCOMPARE(state().ink, pen ? std::optional(tavrik_core::canvas::Brush::Pen) : std::nullopt);
        QVERIFY(!state().eraser);
        QVERIFY(!state().marquee);
        QVERIFY(!state().arrange_panel);
        QCOMPARE(w().canvas_focus, focus + 1);
    }

    void the_connect_toggle_data()
    {
        // "after" is the source once clicked, with an empty text for none. A single selected card
        // becomes the source. A source that is already set is cleared, even with one other card
        // selected.
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("after");
        QTest::newRow("one card") << "a" << "" << "a";
        QTest::newRow("none") << "" << "" << "";
        QTest::newRow("two cards") << "a,b" << "" << "";
        QTest::newRow("a source set") << "b" << "a" << "";
    }
    void the_connect_toggle()
    {
        QFETCH(QString, selected);
        QFETCH(QString, source);
        QFETCH(QString, after);
        show(command_board_of({ command_card("a", 0), command_card("b", 300) }));
        state().selection.clear();
        // Splitting an empty text would otherwise give one empty id, and "none" would select
        // something.
        for (const QString& id : selected.split(',', Qt::SkipEmptyParts))
            state().selection.insert(id.toStdString());
        if (!source.isEmpty())
            state().connect_from = source.toStdString();
        click("canvas-connect");
        QCOMPARE(state().connect_from.value_or(""), after.toStdString());
    }

    void the_arrangement_panel_ends_the_marquee_when_it_opens()
    {
        // Opening the panel ends the marquee and the drawing tool; closing it touches neither,
        // which the marquee set again before the second click shows.
        show(command_board_of({ command_card("a", 0) }));
        state().marquee = true;
        state().ink = tavrik_core::canvas::Brush::Pen;
        click("canvas-arrange");
        QVERIFY(state().arrange_panel);
        QVERIFY(!state().marquee && !state().ink);
        state().marquee = true;
        click("canvas-arrange");
        QVERIFY(!state().arrange_panel);
        QVERIFY(state().marquee);
    }

    void zoom_stops_at_its_limits_and_keeps_editing()
    {
        show(command_board_of({ command_card("c1", 0) }));
        PageRecord& page = p().make_live(SnapshotPage::Canvas);
        // 3.0 is the upper limit. The whole camera is compared, so zooming at a limit must not
        // shift the view either.
        state().camera.zoom = 3.0f;
        const cv::Camera top = state().camera;
        click("canvas-zoom-in");
        QCOMPARE(state().camera, top);
        click("canvas-zoom-out");
        // One step out divides by 1.2: 3.0 / 1.2 = 2.5. Compared with a tolerance, as floats need
        // not hit it exactly.
        QVERIFY(qAbs(state().camera.zoom - 2.5f) < 1e-4f);
        state().camera.zoom = 0.15f;
        const cv::Camera bottom = state().camera;
        click("canvas-zoom-out");
        QCOMPARE(state().camera, bottom);
        // After all these clicks the card is still open and filled and the page was asked for
        // nothing, because the view tools do not end editing.
        click("canvas-fit");
        QVERIFY(state().editing);
        QVERIFY(state().editing->loaded);
        QVERIFY(page.requests().empty());
    }

    // ----- Task cards.

    void a_task_card_gets_its_task_file_data()
    {
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("title");
        QTest::newRow("polish") << false << "Nowe zadanie";
        QTest::newRow("english") << true << "New task";
    }
    void a_task_card_gets_its_task_file()
    {
        QFETCH(bool, english);
        QFETCH(QString, title);
        tavrik_desktop::locale::set(english);
        show(command_board_of({ command_card("c1", 0) }));
        // Set beforehand to check that a command that succeeds clears the old message.
        w().error = "an earlier failure";
        click("canvas-task");

        // The file's name without its extension is the task's id, and the card holds the same id;
        // that is what ties the two together.
        const auto files = task_files();
        QCOMPARE(files.size(), std::size_t(1));
        const std::string id = files[0].stem().string();
        QVERIFY(id.starts_with("tsk_"));
        QVERIFY(tavrik_desktop::workspace::testing::Scratch::read(files[0]).find(title.toStdString())
            != std::string::npos);
        const Node* task = only(NodeKind::Task);
        QVERIFY(task);
        QCOMPARE(task->task_id, std::optional(id));
        // Saved at once: the task lists see the card.
        QVERIFY(!w().session->editor()->dirty());
        QCOMPARE(Board::decode(tavrik_desktop::workspace::testing::Scratch::read(file())).expect("saved"),
            state().board);
        // The new task is also selected in the inspector. Its card is not opened for editing,
        // unlike a new text card.
        QVERIFY(w().inspector.selected_task);
        QCOMPARE(w().inspector.selected_task->id, id);
        QCOMPARE(w().inspector.selected_task->title, title.toStdString());
        QVERIFY(!state().editing);
        QVERIFY(!w().error);
    }

    void no_task_on_a_canvas_that_may_not_change_data()
    {
        // Three separate reasons to refuse: a session that may not write, a running sync and a
        // canvas that could not be read.
        QTest::addColumn<QString>("condition");
        for (const char* row : { "read-only", "sync running", "unreadable" })
            QTest::newRow(row) << QString::fromLatin1(row);
    }
    void no_task_on_a_canvas_that_may_not_change()
    {
        QFETCH(QString, condition);
        show(command_board_of({ command_card("c1", 0) }));
        if (condition == "read-only")
            w().session->set_writable(false);
        else if (condition == "sync running")
            w().sync_running = true;
        else
            state().invalid = true;
        const Board before = state().board;
        click("canvas-task");
        // The file on disk is checked as well as the board, since a task file without its card
        // would be left behind. The refusal is silent.
        QVERIFY(task_files().empty());
        QCOMPARE(state().board, before);
        QVERIFY(!w().error);
    }

    void a_task_file_that_cannot_be_written_adds_no_card()
    {
        show(command_board_of({ command_card("c1", 0) }));
        // Puts a plain file where the folder belongs, so that writing a task in it fails. The
        // parent folder is made first, in case it is not there.
        fs::remove_all(p().root() / ".tavrik" / "tasks");
        fs::create_directories(p().root() / ".tavrik");
        tavrik_desktop::workspace::testing::Scratch::write(p().root() / ".tavrik" / "tasks", "not a folder");
        click("canvas-task");
        // The failure is shown and the board stays as it was, with no undo step, so no card refers
        // to a task that does not exist.
        QVERIFY(w().error);
        QVERIFY(!w().error->empty());
        QVERIFY(!only(NodeKind::Task));
        QVERIFY(state().undo.empty());
    }

    // ----- Formatting.

    void formatting_opens_the_card_and_waits_for_its_text()
    {
        show(command_board_of({ command_card("c1", 0) }));
        state().selection = { "c1" };
        // Opens the one selected card. Its page is not there yet, so the command waits with the
        // card; there is room for one, and "bold" replaces "strike".
        cv::format_canvas_text(w(), "strike");
        cv::format_canvas_text(w(), "bold");
        QCOMPARE(*state().editing, (cv::CanvasEditing { "c1", std::string("bold"), false }));

        const we::Bounds area { 10, 10, 184, 124 };
        // The first placing creates the page, which is not ready and so gets no command yet.
        we::place_canvas_editor(w(), area, p().window());
        QCOMPARE(p().created(we::EditorScope::Canvas), 1);
        we::canvas_page(w())->ready = true;
        // Placed twice once the page is ready: the card is filled and the waiting command sent,
        // and the count of one below shows that repeated placing does not send it again.
        we::place_canvas_editor(w(), area, p().window());
        we::place_canvas_editor(w(), area, p().window());
        PageRecord& page = p().record(SnapshotPage::Canvas);
        // Counts the scripts sent to the page that contain a text, wherever it stands in them.
        auto count = [&page](const std::string& command) {
            return std::count_if(page.scripts.begin(), page.scripts.end(),
                [&](const std::string& s) { return s.find(command) != std::string::npos; });
        };
        QCOMPARE(count("window.tavrikEditor.runCommand(\"bold\");"), 1);
        QCOMPARE(count("runCommand(\"strike\")"), 0);
        // The waiting command is gone and the loaded flag is set; from here on commands go
        // straight to the page.
        QCOMPARE(*state().editing, (cv::CanvasEditing { "c1", std::nullopt, true }));

        // Filled: sent at once, the page focused first.
        const int focused = page.focused;
        cv::format_canvas_text(w(), "inlineCode");
        QCOMPARE(page.scripts.back(), std::string("window.tavrikEditor.runCommand(\"inlineCode\");"));
        QCOMPARE(page.focused, focused + 1);

        // A request pending: dropped.
        cv::finish_canvas_text(w());
        QCOMPARE(page.requests().size(), std::size_t(1));
        // The page has been asked for its final text, so a format applied now could miss the
        // answer.
        cv::format_canvas_text(w(), "italic");
        QCOMPARE(count("runCommand(\"italic\")"), 0);
    }

    void formatting_without_a_card_to_open_does_nothing()
    {
        // With two cards selected it is not clear which one to open, so none is.
        show(command_board_of({ command_card("c1", 0), command_card("c2", 300) }));
        state().selection = { "c1", "c2" };
        cv::format_canvas_text(w(), "bold");
        QVERIFY(!state().editing);
    }

    // ----- The options bar and the arrangement panel.

    void brushes_and_the_eraser_switch_each_other_off()
    {
        using tavrik_core::canvas::Brush;
        show(command_board_of({ command_card("a", 0) }));
        // Which tool is in use is not part of the board, so switching must change neither the
        // canvas text nor the undo list.
        const std::string text = state().text;
        state().eraser = true;
        cv::choose_canvas_brush(w(), Brush::Marker);
        QCOMPARE(state().ink, std::optional(Brush::Marker));
        QVERIFY(!state().eraser);
        cv::choose_canvas_eraser(w());
        // Chosen twice on purpose: the eraser stays on, unlike the pen button, which switches off
        // at the second click.
        cv::choose_canvas_eraser(w());
        QVERIFY(state().eraser);
        QVERIFY(!state().ink);
        QCOMPARE(state().text, text);
        QVERIFY(state().undo.empty());
    }

    void a_swatch_data()
    {
        // A swatch colours the ink while a brush is in use, even with a card selected. With the
        // eraser or no tool it goes to the card instead, provided that exactly one is selected and
        // it is not locked.
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("recoloured");
        QTest::addColumn<bool>("ink");
        QTest::newRow("pencil, one card") << "pencil" << "a" << false << false << true;
        QTest::newRow("eraser, one card") << "eraser" << "a" << false << true << false;
        QTest::newRow("eraser, one locked card") << "eraser" << "a" << true << false << false;
        QTest::newRow("no tool, one card") << "" << "a" << false << true << false;
        QTest::newRow("eraser, no card") << "eraser" << "" << false << false << false;
        QTest::newRow("eraser, two cards") << "eraser" << "a,b" << false << false << false;
    }
    void a_swatch()
    {
        QFETCH(QString, tool);
        QFETCH(QString, selected);
        QFETCH(bool, locked);
        QFETCH(bool, recoloured);
        QFETCH(bool, ink);
        Node a = command_card("a", 0);
        a.locked = locked;
        show(command_board_of({ a, command_card("b", 300) }));
        if (tool == "pencil")
            state().ink = tavrik_core::canvas::Brush::Pencil;
        state().eraser = tool == "eraser";
        for (const QString& id : selected.split(',', Qt::SkipEmptyParts))
            state().selection.insert(id.toStdString());
        const std::string text = state().text;
        // Swatch 3 is pink, both as the card's colour and as the matching ink colour.
        cv::choose_canvas_swatch(w(), 3);
        QCOMPARE(state().ink_color.has_value(), ink);
        if (ink)
            QCOMPARE(*state().ink_color, cv::card_colour(tavrik_core::canvas::Color::Pink));
        const Node* shown = cv::find_card(state().board, "a");
        QVERIFY(shown);
        QCOMPARE(shown->color == tavrik_core::canvas::Color::Pink, recoloured);
        QCOMPARE(state().undo.size(), std::size_t(recoloured ? 1 : 0));
        if (!recoloured)
            QCOMPARE(state().text, text);
        // Swatch 6 adds no undo step in any of the rows, including those where swatch 3 recoloured
        // the card.
        cv::choose_canvas_swatch(w(), 6);
        QCOMPARE(state().undo.size(), std::size_t(recoloured ? 1 : 0));
    }

    void an_arrangement_commits_once_and_focuses_the_surface()
    {
        // The tops are at 0, 80 and 40. Aligning to the top takes the smallest, so all three end
        // at y 0, in one undo step.
        show(command_board_of({ command_card("a", 0, 0), command_card("b", 300, 80), command_card("c", 600, 40) }));
        state().selection = { "a", "b", "c" };
        const int focus = w().canvas_focus;
        cv::arrange_canvas(w(), cv::Arrangement::Top);
        QCOMPARE(state().undo.size(), std::size_t(1));
        for (const Node& node : state().board.nodes)
            QCOMPARE(node.y, 0.0f);
        QCOMPARE(w().canvas_focus, focus + 1);
        // Already aligned, and nothing to unlock: no undo step, the focus back all the same.
        cv::arrange_canvas(w(), cv::Arrangement::Top);
        cv::arrange_canvas(w(), cv::Arrangement::Unlock);
        QCOMPARE(state().undo.size(), std::size_t(1));
        // Three calls so far, each of which gave the focus back, though two of them changed
        // nothing.
        QCOMPARE(w().canvas_focus, focus + 3);
        cv::arrange_canvas(w(), cv::Arrangement::Group);
        QCOMPARE(state().undo.size(), std::size_t(2));
        // The group has to be set before it is compared, since two cards without a group would
        // also be equal.
        QVERIFY(state().board.nodes[0].group && state().board.nodes[0].group == state().board.nodes[2].group);
    }

    // ----- Images.

    void a_picked_image_becomes_a_selected_card()
    {
        show(command_board_of({ command_card("c1", 0) }));
        const fs::path picked = outside() / "limit.png";
        // Exactly the largest size that is accepted; refused_images_show_why has the sizes above
        // it.
        write_bytes(picked, PNG_SIGNATURE, we::MAX_IMAGE_BYTES);
        click("canvas-image");
        // The click itself does no more than ask. It wants files, with the image filter, starting
        // from the notebook's root.
        QCOMPARE(picker->requests.size(), std::size_t(1));
        QCOMPARE(picker->requests[0].kind, setup::PathRequest::Kind::Files);
        QCOMPARE(picker->requests[0].prompt, QStringLiteral("Wybierz obraz"));
        QCOMPARE(picker->requests[0].start, w().session->notebook().root());
        QCOMPARE(picker->requests[0].filter, setup::image_filter());
        picker->choose(picked);
        // After the pick the storing is a queued job. The board still has its one card until the
        // job and its answer have run.
        QCOMPARE(jobs.size(), std::size_t(1));
        QCOMPARE(state().board.nodes.size(), std::size_t(1));
        run_jobs();

        const Node* image = only(NodeKind::Image);
        QVERIFY(image);
        QCOMPARE(image->width, 184.0f);
        QCOMPARE(image->height, 124.0f);
        QVERIFY(image->text.empty() && !image->rich);
        // The card holds a path relative to the notebook's root. Joined with the root it leads to
        // the stored copy, whose size equals that of the picked file.
        QVERIFY(image->image && tavrik_core::canvas::valid_image(*image->image));
        QCOMPARE(fs::file_size(p().root() / *image->image), std::uintmax_t(we::MAX_IMAGE_BYTES));
        QCOMPARE(state().selection, (tavrik_core::canvas::Selection { image->id }));
        QVERIFY(!state().editing);
        QCOMPARE(state().undo.size(), std::size_t(1));
        QVERIFY(!w().error);
    }

    void refused_images_show_why_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        QTest::newRow("one byte over") << "over.png" << QString::fromUtf8(we::TOO_LARGE.data());
        QTest::newRow("huge") << "huge.png" << QString::fromUtf8(we::TOO_LARGE.data());
        QTest::newRow("text named png") << "photo.png" << QString::fromUtf8(we::UNSUPPORTED_FORMAT.data());
        QTest::newRow("missing") << "missing.png" << "No such file or directory";
        // Opening a fifo for reading waits until something writes to it, so a refusal by file type
        // keeps the job from hanging.
        QTest::newRow("fifo") << "pipe.png" << "Not a regular file";
    }
    void refused_images_show_why()
    {
        QFETCH(QString, name);
        QFETCH(QString, error);
        show(command_board_of({ command_card("c1", 0) }));
        const fs::path picked = outside() / name.toStdString();
        if (name == "over.png")
            write_bytes(picked, PNG_SIGNATURE, we::MAX_COVER_READ);
        else if (name == "huge.png")
            write_bytes(picked, PNG_SIGNATURE, std::uintmax_t(1) << 36);
        else if (name == "photo.png")
            tavrik_desktop::workspace::testing::Scratch::write(picked, "not a picture\n");
        else if (name == "pipe.png")
            QCOMPARE(::mkfifo(picked.c_str(), 0600), 0);
        // Asks the storing function directly, since a click cannot show how much was read. Both
        // files stop at the same count: the one of 2^36 bytes, 64 GiB, is refused after as little
        // reading as the one that is just over the limit.
        if (name == "over.png" || name == "huge.png")
            QCOMPARE(cv::store_picked_image(picked, p().root(), tavrik_desktop::preferences::ImageCompression::Original).bytes_read,
                we::MAX_COVER_READ);

        click("canvas-image");
        picker->choose(picked);
        run_jobs();
        // The reason reaches the user as the window's error, and a refused image leaves neither a
        // card nor a stored file.
        QCOMPARE(w().error, std::optional(error.toStdString()));
        QCOMPARE(state().board.nodes.size(), std::size_t(1));
        QVERIFY(images().empty());
    }

    void nothing_comes_of_a_cancelled_dialog_or_a_viewer_canvas()
    {
        show(command_board_of({ command_card("c1", 0) }));
        click("canvas-image");
        // Two ways to choose nothing: a cancelled dialog and an empty list of paths. Neither
        // queues a job or shows an error.
        picker->choose(setup::PathAnswer { setup::PathAnswer::Cancelled {} });
        click("canvas-image");
        picker->choose(setup::PathAnswer { setup::PathAnswer::Paths {} });
        QVERIFY(jobs.empty());
        QVERIFY(!w().error);

        // Binds the notebook with the "viewer" role, for which the config says that the root is
        // not writable.
        w().sync_config = SyncConfig { { { p().root(), "", "", "viewer" } } };
        show(command_board_of({ command_card("c1", 0) }));
        // What opening the notebook under that binding does.
        w().session->set_writable(w().sync_config.writable(p().root()));
        QVERIFY(!w().session->writable());
        click("canvas-image");
        // Still the two requests from above: on a canvas that may not be written the dialog does
        // not even open.
        QCOMPARE(picker->requests.size(), std::size_t(2));
    }

    void a_result_for_a_canvas_left_meanwhile_is_dropped()
    {
        show(command_board_of({ command_card("c1", 0) }));
        const fs::path picked = outside() / "small.png";
        write_bytes(picked, PNG_SIGNATURE, 64);
        click("canvas-image");
        picker->choose(picked);
        // Another file is opened between the pick and the job. The answer has to notice that its
        // canvas is no longer the one shown, and add no card.
        p().open("Plan.md");
        run_jobs();
        QVERIFY(!w().error);
        QCOMPARE(state().board.nodes.size(), std::size_t(1));
        // The stored file stays, unreferenced.
        QCOMPARE(images().size(), std::size_t(1));
    }

    void a_card_opened_during_the_dialog_is_stored_first()
    {
        show(command_board_of({ command_card("c1", 0) }));
        const fs::path picked = outside() / "small.png";
        write_bytes(picked, PNG_SIGNATURE, 64);
        click("canvas-image");
        // The card is opened after the click, while the dialog is up, so the check made at the
        // click could not have seen it.
        PageRecord& page = p().make_live(SnapshotPage::Canvas);
        picker->choose(picked);
        run_jobs();
        // The image is stored, but its card waits: the page is asked for the open card's text
        // first.
        QCOMPARE(page.requests().size(), std::size_t(1));
        QVERIFY(!only(NodeKind::Image));
        p().answer(SnapshotPage::Canvas, std::string("typed"));
        QVERIFY(!state().editing);
        QVERIFY(only(NodeKind::Image));
        // The board before the last step has the typed text and no image, so the text was stored
        // as an earlier step and undoing the image keeps it.
        QCOMPARE(state().undo.back().nodes.size(), std::size_t(1));
        QCOMPARE(state().undo.back().nodes[0].text, std::string("typed"));
    }
};

} // namespace

// The test class is local to this file, so callers get it as a plain QObject, which they own and
// can hand to QTest::qExec.
std::unique_ptr<QObject> make_commands_test()
{
    return std::make_unique<CanvasCommandsTest>();
}

#include "commands_test.moc"
