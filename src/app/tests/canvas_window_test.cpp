// The running program on a long canvas: cards dragged on its surface one
// after another while their texts are made off the UI thread, then a quit
// or an MCP client's read; the file on disk is the board the window shows. The canvas is opened by a
// click on its sidebar row and the drags are mouse events on its surface.
#include "program.h"

#include "tavrik_core/canvas/board.h"
#include "tavrik_desktop/workspace/canvas/canvas.h"
#include "tavrik_desktop/workspace/canvas/input.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_desktop/workspace/ai_panel/app_bridge.h"
#include "tavrik_desktop/workspace/notebook_io.h"

#include "raw_http.h"
#include "tavrik_common/json.h"
#include "tavrik_core/ai/server.h"

#include <QtGui/QMouseEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace tavrik_desktop;
using app::testing::Program;
using tavrik_core::canvas::Board;
using tavrik_core::canvas::Node;

namespace {

// A board whose text is long enough to be written off the UI thread, its
// cards in a row from the surface's middle.
Board long_board()
{
    Board board;
    for (std::size_t i = 0; board.nodes.size() * 1000 < workspace::canvas::CANVAS_ENCODE_IN_BACKGROUND_FROM + 4096;
         ++i) {
        Node node;
        node.id = "c" + std::to_string(i);
        node.x = 300 + float(i) * 200;
        node.y = 250;
        node.width = 184;
        node.height = 124;
        node.text = std::string(1000, 'w');
        board.nodes.push_back(std::move(node));
    }
    return board;
}

void send_mouse(QWidget* surface, QEvent::Type type, QPointF at, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, surface->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
        buttons, Qt::NoModifier);
    QApplication::sendEvent(surface, &event);
}

// A press on the middle of card `index`, a move by `by` in steps, a release.
void drag_card(QWidget* surface, const workspace::canvas::CanvasState& canvas, std::size_t index, QPointF by)
{
    const Node& card = canvas.board.nodes.at(index);
    const auto centre = canvas.camera.screen({ card.x + card.width / 2, card.y + card.height / 2 });
    const QPointF at(centre.x, centre.y);
    send_mouse(surface, QEvent::MouseButtonPress, at, Qt::LeftButton);
    for (int step = 1; step <= 4; ++step)
        send_mouse(surface, QEvent::MouseMove, at + by * step / 4, Qt::LeftButton);
    send_mouse(surface, QEvent::MouseButtonRelease, at + by, Qt::NoButton);
}

// The window's background jobs (the long board's encodes) held until the
// case lets them go, as the window's executor runs them.
class HeldEncodes {
public:
    explicit HeldEncodes(workspace::Workspace& w)
    {
        w.wiring().ports.run_in_background = [held = m_held](workspace::BackgroundJob job) {
            std::lock_guard lock(held->mutex);
            held->jobs.push_back(std::move(job));
        };
    }
    void let_go_oldest()
    {
        std::lock_guard lock(m_held->mutex);
        workspace::qt_background(std::move(m_held->jobs.front()));
        m_held->jobs.erase(m_held->jobs.begin());
    }
    std::size_t count() const
    {
        std::lock_guard lock(m_held->mutex);
        return m_held->jobs.size();
    }

private:
    struct Held {
        std::mutex mutex;
        std::vector<workspace::BackgroundJob> jobs;
    };
    std::shared_ptr<Held> m_held = std::make_shared<Held>();
};

} // namespace

class CanvasWindowTest : public QObject {
    Q_OBJECT

private slots:
    void a_burst_of_drags_and_a_quit_leave_the_board_on_disk()
    {
        const Board shown = long_board();
        Program program({ { "Board.canvas", shown.encode().value() }, { "Other.md", "# Other\n" } });
        workspace::reset_finish_for_tests();
        QVERIFY(program.start());
        workspace::Workspace& w = program.workspace();
        QVERIFY(program.open(QStringLiteral("Board.canvas")));
        QWidget* surface = program.wait_for_widget(QStringLiteral("canvas-surface"));
        QVERIFY(surface);
        QVERIFY(Program::wait_for([&] {
            return !workspace::canvas::canvas_loading(w) && w.canvas.board == shown && workspace::canvas::canvas_editable(w);
        }));

        HeldEncodes held(w);
        const auto let_go_oldest = [&] { held.let_go_oldest(); };
        const auto count = [&] { return held.count(); };

        drag_card(surface, w.canvas, 0, QPointF(40, 30));
        QCOMPARE(count(), std::size_t(1));
        drag_card(surface, w.canvas, 1, QPointF(-25, 60));
        drag_card(surface, w.canvas, 0, QPointF(10, -70));
        QCOMPARE(count(), std::size_t(3));
        const Board dragged = w.canvas.board;
        QVERIFY(dragged != shown);
        QCOMPARE(dragged.nodes.size(), shown.nodes.size());
        // The first answer finds newer boards on their way; the disk has
        // nothing of them yet.
        let_go_oldest();
        QTest::qWait(50);
        QCOMPARE(Board::decode(program.file("Board.canvas")).value(), shown);

        program.action(Action::Quit)->trigger();
        QVERIFY(Program::wait_for([&] { return workspace::finish_done(); }));
        QCOMPARE(Board::decode(program.file("Board.canvas")).value(), dragged);
        // The encodes the quit took in or replaced write nothing after it.
        while (count() > 0)
            let_go_oldest();
        QTest::qWait(100);
        QCOMPARE(Board::decode(program.file("Board.canvas")).value(), dragged);
        QCOMPARE(program.file("Other.md"), std::string("# Other\n"));
        workspace::reset_finish_for_tests();
    }

    // An MCP client reads the notebook the moment a drag ends, while the
    // board's text is still being made off the UI thread: what it reads is
    // the board shown, and the encode's late answer changes nothing.
    void an_mcp_read_right_after_a_drag_finds_the_dragged_board_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("arguments");
        QTest::newRow("list_tree") << "list_tree" << "{}";
        QTest::newRow("read_note") << "read_note" << R"({"path":"Other.md"})";
    }
    void an_mcp_read_right_after_a_drag_finds_the_dragged_board()
    {
        QFETCH(QString, tool);
        QFETCH(QString, arguments);
        const Board shown = long_board();
        Program program({ { "Board.canvas", shown.encode().value() }, { "Other.md", "# Other\n" } });
        QVERIFY(program.start());
        workspace::Workspace& w = program.workspace();
        // The endpoint on a port of its own, so that runs never meet.
        w.wiring().ports.start_mcp_server = [] {
            tavrik_core::ai::ServerOptions options;
            options.port = 0;
            return tavrik_core::ai::McpServer::start_with_local_io({}, &workspace::sync::notebook_local_io(), options);
        };
        QVERIFY(workspace::ai_panel::start_ai(w));
        const std::uint16_t port = w.mcp_server->port();
        QVERIFY(program.open(QStringLiteral("Board.canvas")));
        QWidget* surface = program.wait_for_widget(QStringLiteral("canvas-surface"));
        QVERIFY(surface);
        QVERIFY(Program::wait_for([&] {
            return !workspace::canvas::canvas_loading(w) && w.canvas.board == shown && workspace::canvas::canvas_editable(w);
        }));

        HeldEncodes held(w);
        drag_card(surface, w.canvas, 0, QPointF(40, 30));
        const Board dragged = w.canvas.board;
        QVERIFY(dragged != shown);
        QCOMPARE(held.count(), std::size_t(1));
        auto call = std::async(std::launch::async, [port, tool, arguments] {
            return tavrik_core::ai::testing::call_tool(port, tool.toStdString(), tavrik_common::Json::parse(arguments.toStdString()));
        });
        QVERIFY(QTest::qWaitFor([&] { return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000));
        const std::string reply = call.get();
        QVERIFY2(reply.find("\"isError\":false") != std::string::npos, reply.c_str());
        QCOMPARE(Board::decode(program.file("Board.canvas")).value(), dragged);
        QCOMPARE(w.canvas.board, dragged);
        while (held.count() > 0)
            held.let_go_oldest();
        QTest::qWait(100);
        QCOMPARE(Board::decode(program.file("Board.canvas")).value(), dragged);
        QCOMPARE(w.canvas.board, dragged);
        QVERIFY(workspace::canvas::canvas_editable(w));
    }
};

TAVRIK_PROGRAM_TEST_MAIN(CanvasWindowTest)
#include "canvas_window_test.moc"
