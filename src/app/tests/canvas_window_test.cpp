// The running program on a long canvas: cards dragged on its surface one
// after another while their texts are made off the UI thread, then a quit;
// the file on disk is the board the window shows. The canvas is opened by a
// click on its sidebar row and the drags are mouse events on its surface.
#include "program.h"

#include "tavrik_core/canvas/board.h"
#include "tavrik_desktop/workspace/canvas/canvas.h"
#include "tavrik_desktop/workspace/canvas/input.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtGui/QMouseEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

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

        // The encodes are held until the case lets them go, as the window's
        // executor runs them.
        struct Held {
            std::mutex mutex;
            std::vector<workspace::BackgroundJob> jobs;
        };
        auto held = std::make_shared<Held>();
        w.wiring().ports.run_in_background = [held](workspace::BackgroundJob job) {
            std::lock_guard lock(held->mutex);
            held->jobs.push_back(std::move(job));
        };
        const auto let_go_oldest = [&] {
            std::lock_guard lock(held->mutex);
            workspace::qt_background(std::move(held->jobs.front()));
            held->jobs.erase(held->jobs.begin());
        };
        const auto count = [&] {
            std::lock_guard lock(held->mutex);
            return held->jobs.size();
        };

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
};

TAVRIK_PROGRAM_TEST_MAIN(CanvasWindowTest)
#include "canvas_window_test.moc"
