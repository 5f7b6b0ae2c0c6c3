// The canvas page offscreen on the probe's real notebook: what it shows per
// state, mouse, wheel and key events at points computed from the camera,
// and pixels of what the surface paints.
#include "tavrik_desktop/workspace/canvas/view/canvas_view.h"

#include "gate_probe.h"

#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/canvas/canvas.h"
#include "tavrik_desktop/workspace/canvas/commands.h"
#include "tavrik_desktop/workspace/canvas/input.h"
#include "tavrik_desktop/workspace/setup/path_picker.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::web_editor::testing;
namespace cv = tavrik_desktop::workspace::canvas;
using cv::Board;
using cv::Node;

namespace {

Node card(std::string id, float x, float y = 0)
{
    Node node;
    node.id = std::move(id);
    node.x = x;
    node.y = y;
    node.width = 160;
    node.height = 100;
    node.text = "card " + node.id;
    return node;
}

class CanvasViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<GateProbe> probe;
    std::unique_ptr<QWidget> window;
    QWidget* page = nullptr;
    Workspace& w() { return probe->workspace(); }
    cv::CanvasState& state() { return w().canvas; }

    void show(const Board& board, bool writable = true)
    {
        probe->open("Plan.md");
        tavrik_desktop::workspace::testing::Scratch::write(
            probe->root() / "Board.canvas", board.encode().expect("a valid board"));
        probe->open("Board.canvas");
        w().session->set_writable(writable);
        window = std::make_unique<QWidget>();
        window->resize(1000, 700);
        page = cv::view::canvas_view(w(), true, window.get());
        page->setGeometry(0, 0, 1000, 700);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        settle();
    }
    void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    QWidget* surface() { return page->findChild<QWidget*>(QStringLiteral("canvas-surface")); }
    // The surface point over a world point.
    QPoint at(float x, float y)
    {
        const cv::Point p = state().camera.screen({ x, y });
        return QPoint(int(std::lround(p.x)), int(std::lround(p.y)));
    }
    QPushButton* button(const char* id) { return page->findChild<QPushButton*>(QString::fromLatin1(id)); }

private slots:
    void init() { probe = std::make_unique<GateProbe>(); }
    void cleanup()
    {
        window.reset();
        probe.reset();
    }

    void an_unreadable_canvas_shows_only_its_message()
    {
        probe->open("Plan.md");
        tavrik_desktop::workspace::testing::Scratch::write(probe->root() / "Board.canvas", "{ broken");
        probe->open("Board.canvas");
        window = std::make_unique<QWidget>();
        window->resize(800, 600);
        page = cv::view::canvas_view(w(), true, window.get());
        page->setGeometry(0, 0, 800, 600);
        window->show();
        settle();
        QVERIFY(page->findChild<QLabel*>(QStringLiteral("canvas-unreadable"))->isVisible());
        QVERIFY(!surface()->isVisible());
    }

    void a_read_only_canvas_shows_the_banner_and_disabled_tools()
    {
        show(Board {}, false);
        QVERIFY(page->findChild<QLabel*>(QStringLiteral("canvas-read-only"))->isVisible());
        QVERIFY(!button("canvas-add-sticky")->isEnabled());
        QVERIFY(button("canvas-fit")->isEnabled());
        QVERIFY(button("canvas-select-area")->isEnabled());
        // The surface and the tool column were laid out in window coordinates.
        QVERIFY(state().viewport.height > 0);
        QVERIFY(state().toolbar_bounds.width > 0);
        QVERIFY(state().toolbar_bounds.y >= state().viewport.y + 14);
    }

    void toolbar_clicks_reach_their_commands_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::newRow("writable") << true;
        QTest::newRow("read-only") << false;
    }
    void toolbar_clicks_reach_their_commands()
    {
        QFETCH(bool, writable);
        // No system dialog: the image button asks a picker that never answers.
        struct Silent final : tavrik_desktop::workspace::setup::PathPicker {
            void ask(QWidget&, const tavrik_desktop::workspace::setup::PathRequest&,
                std::function<void(tavrik_desktop::workspace::setup::PathAnswer)>) override
            {
            }
        };
        tavrik_desktop::workspace::setup::set_path_picker(std::make_shared<Silent>());
        std::vector<std::string> reached;
        cv::set_tool_observer([&reached](std::string_view id) { reached.emplace_back(id); });
        Board board;
        board.nodes = { card("a", 100, 200) };
        show(board, writable);
        state().selection = { "a" };
        w().notify();
        settle();
        int enabled = 0;
        for (const cv::CanvasTool& tool : cv::canvas_tools()) {
            QPushButton* b = button(std::string(tool.id).c_str());
            QVERIFY2(b, std::string(tool.id).c_str());
            reached.clear();
            const bool on = b->isEnabled();
            enabled += on;
            QTest::mouseClick(b, Qt::LeftButton);
            settle();
            QCOMPARE(reached, on ? std::vector<std::string> { std::string(tool.id) } : std::vector<std::string> {});
        }
        // Read-only, the buttons that would change the board send nothing.
        QVERIFY(enabled > 0);
        if (!writable)
            QVERIFY(enabled < int(cv::canvas_tools().size()));
        cv::set_tool_observer(nullptr);
        tavrik_desktop::workspace::setup::set_path_picker(nullptr);
    }

    void clicks_select_and_drag_moves_as_one_step()
    {
        Board board;
        board.nodes = { card("a", 100, 200), card("b", 400, 200) };
        show(board);
        QTest::mouseClick(surface(), Qt::LeftButton, {}, at(150, 250));
        QCOMPARE(state().selection, (cv::Selection { "a" }));
        QTest::mousePress(surface(), Qt::LeftButton, {}, at(450, 250));
        QTest::mouseMove(surface(), at(480, 280));
        QTest::mouseRelease(surface(), Qt::LeftButton, {}, at(500, 300));
        settle();
        QCOMPARE(state().board.nodes[1].x, 450.0f);
        QCOMPARE(state().undo.size(), std::size_t(1));
        QTest::mouseClick(surface(), Qt::LeftButton, {}, at(900, 600));
        QVERIFY(state().selection.empty());
        // Ctrl+Z on the focused surface undoes.
        QTest::keyClick(surface(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(state().board.nodes[1].x, 400.0f);
        QTest::keyClick(surface(), Qt::Key_Z);
        QCOMPARE(state().board.nodes[1].x, 400.0f);
    }

    void the_handle_resizes()
    {
        Board board;
        board.nodes = { card("a", 100, 200) };
        show(board);
        QTest::mouseClick(surface(), Qt::LeftButton, {}, at(150, 250));
        settle();
        QTest::mousePress(surface(), Qt::LeftButton, {}, at(254, 294));
        QTest::mouseMove(surface(), at(300, 320));
        QTest::mouseRelease(surface(), Qt::LeftButton, {}, at(300, 320));
        QCOMPARE(state().board.nodes[0].x, 100.0f);
        QCOMPARE(state().board.nodes[0].width, 206.0f);
    }

    void the_wheel_zooms_about_the_pointer()
    {
        show(Board {});
        const QPoint pointer(300, 300);
        const QPointF local = surface()->mapFrom(window.get(), pointer);
        QWheelEvent zoom(local, surface()->mapToGlobal(local), QPoint(), QPoint(0, 120), Qt::NoButton,
            Qt::ControlModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(surface(), &zoom);
        QVERIFY(std::abs(state().camera.zoom - 1.2117f) < 1e-3f);
        QWheelEvent pan(local, surface()->mapToGlobal(local), QPoint(0, -30), QPoint(0, -120), Qt::NoButton,
            Qt::NoModifier, Qt::NoScrollPhase, false);
        const float y = state().camera.y;
        QCoreApplication::sendEvent(surface(), &pan);
        QCOMPARE(state().camera.y, y - 30);
    }

    void the_surface_paints_grid_arrows_and_ink()
    {
        Board board;
        board.nodes = { card("a", 100, 100), card("b", 500, 100) };
        board.edges.push_back({ "a", "b" });
        board.strokes.push_back({ cv::Brush::Marker, 0xFF0000, { { 100, 500 }, { 400, 500 } } });
        show(board);
        state().camera = { 0, 0, 1 };
        surface()->update();
        settle();
        const QImage image = surface()->grab().toImage();
        const QColor background = tavrik_desktop::theme::to_qcolor(tavrik_desktop::theme::kit().colours.background);
        // Arrow midway between the cards.
        const QColor arrow = image.pixelColor(at(400, 150));
        QVERIFY2(arrow != background, "no arrow drawn");
        // Marker ink at 0.32 over the background.
        const QColor ink = image.pixelColor(at(250, 500));
        QVERIFY(ink.red() > ink.green() + 40);
        QVERIFY(ink.green() > 100);
        // A grid dot every 24 px, nothing between dots.
        QVERIFY(image.pixelColor(at(24, 312)) != background);
        QCOMPARE(image.pixelColor(at(36, 324)), background);
    }

    void a_drawn_stroke_is_committed()
    {
        show(Board {});
        state().ink = cv::Brush::Pen;
        QTest::mousePress(surface(), Qt::LeftButton, {}, at(100, 300));
        QTest::mouseMove(surface(), at(200, 300));
        QTest::mouseRelease(surface(), Qt::LeftButton, {}, at(200, 350));
        QCOMPARE(state().board.strokes.size(), std::size_t(1));
        QCOMPARE(state().board.strokes[0].points.size(), std::size_t(3));
    }
};

} // namespace

QTEST_MAIN(CanvasViewTest)
#include "canvas_view_test.moc"
