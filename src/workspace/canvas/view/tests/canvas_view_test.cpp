// The canvas page offscreen on the probe's real notebook: what it shows per
// state, mouse, wheel and key events at points computed from the camera,
// and pixels of what the surface paints.
#include "tavrik_desktop/workspace/canvas/view/canvas_view.h"

#include "gate_probe.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/palette.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/canvas/canvas.h"
#include "tavrik_desktop/workspace/canvas/commands.h"
#include "tavrik_desktop/workspace/canvas/input.h"
#include "tavrik_desktop/workspace/canvas/loading.h"
#include "tavrik_desktop/workspace/canvas/panels.h"
#include "tavrik_desktop/workspace/setup/path_picker.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QFile>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtTest/QTest>

#include <filesystem>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <limits>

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

    // The page showing `board`, once its text is decoded (a long one off
    // the UI thread).
    void show(const Board& board, bool writable = true)
    {
        open_page(board, writable);
        QTRY_VERIFY(!cv::canvas_loading(w()));
        settle();
    }
    void open_page(const Board& board, bool writable = true)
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
    QPushButton* button(const char* id) { return page->findChild<QPushButton*>(QString::fromUtf8(id)); }
    QWidget* panel(const char* id) { return page->findChild<QWidget*>(QString::fromLatin1(id)); }
    // The ids of the panel's buttons that are not hidden, in their order.
    QStringList shown_buttons(const char* id)
    {
        QStringList ids;
        for (QPushButton* b : panel(id)->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
            if (!b->isHidden())
                ids << b->objectName();
        return ids;
    }
    static bool pressed(QPushButton* b) { return b->property("selected").toBool(); }
    // The colour of a grabbed surface at a surface point, in the image's
    // device pixels.
    static QColor pixel(const QImage& image, QPoint at)
    {
        return image.pixelColor((QPointF(at) * image.devicePixelRatio()).toPoint());
    }
    // The surface as painted now, once nothing is pending.
    QImage frame()
    {
        for (int i = 0; i < 200; ++i) {
            surface()->repaint();
            if (cv::view::canvas_caches(page).complete)
                break;
            QTest::qWait(10);
        }
        return surface()->grab().toImage();
    }
    // The surface painted afresh, every cache off.
    QImage fresh()
    {
        cv::view::set_canvas_caching(page, false);
        const QImage image = surface()->grab().toImage();
        cv::view::set_canvas_caching(page, true);
        return image;
    }
    void palette(tavrik_desktop::preferences::ThemePreference theme)
    {
        tavrik_desktop::theme::QtWindowPort port(window.get());
        tavrik_desktop::theme::ActivePalette chosen;
        chosen.theme = theme;
        tavrik_desktop::theme::apply_palette(chosen, port);
    }
    // Whether two frames agree pixel by pixel, give or take the rounding of
    // a moved camera (a level or two of a channel).
    static bool alike(const QImage& a, const QImage& b)
    {
        if (a.size() != b.size())
            return false;
        const QImage x = a.convertToFormat(QImage::Format_ARGB32);
        const QImage y = b.convertToFormat(QImage::Format_ARGB32);
        for (int row = 0; row < x.height(); ++row) {
            const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
            const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
            for (int column = 0; column < x.width(); ++column)
                for (int shift : { 0, 8, 16, 24 })
                    if (std::abs(int((p[column] >> shift) & 0xFF) - int((q[column] >> shift) & 0xFF)) > 2)
                        return false;
        }
        return true;
    }
    // A board with every kind of thing the surface draws.
    static Board busy_board()
    {
        Board board;
        board.nodes = { card("a", 100, 100), card("b", 500, 160), card("c", 260, 420) };
        board.nodes[1].kind = cv::NodeKind::Text;
        board.nodes[1].rich = true;
        board.nodes[1].text = "## Plan\n\n- **one**\n- two";
        board.nodes[2].locked = true;
        board.edges = { { "a", "b" }, { "b", "c" }, { "c", "a" } };
        board.strokes.push_back({ cv::Brush::Pen, 0x2040A0, { { 80, 300 }, { 200, 340 }, { 320, 290 } } });
        board.strokes.push_back({ cv::Brush::Marker, 0xFF0000, { { 100, 500 }, { 400, 500 }, { 150, 520 } } });
        board.strokes.push_back({ cv::Brush::Pencil, 0x208020, { { 600, 400 } } });
        return board;
    }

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

    void a_long_canvas_shows_its_loading_state_until_decoded()
    {
        tavrik_desktop::workspace::testing::HeldJobs jobs;
        w().wiring().ports.run_in_background = jobs.port();
        Board board;
        while (board.nodes.size() * 1000 < cv::CANVAS_DECODE_IN_BACKGROUND_FROM) {
            Node node = card("c" + std::to_string(board.nodes.size()), float(board.nodes.size()) * 200);
            node.text = std::string(1000, 'w');
            board.nodes.push_back(std::move(node));
        }
        open_page(board);
        auto* loading = page->findChild<QLabel*>(QStringLiteral("canvas-loading"));
        QVERIFY(loading->isVisible());
        QVERIFY(!surface()->isVisible());
        QVERIFY(!page->findChild<QLabel*>(QStringLiteral("canvas-unreadable"))->isVisible());
        QCOMPARE(jobs->size(), std::size_t(1));

        jobs.run_oldest()();
        settle();
        QVERIFY(!loading->isVisible());
        QVERIFY(surface()->isVisible());
        QCOMPARE(state().board, board);
        QVERIFY(cv::canvas_editable(w()));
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
        const QColor arrow = pixel(image, at(400, 150));
        QVERIFY2(arrow != background, "no arrow drawn");
        // Marker ink at 0.32 over the background.
        const QColor ink = pixel(image, at(250, 500));
        QVERIFY(ink.red() > ink.green() + 40);
        QVERIFY(ink.green() > 100);
        // A grid dot every 24 px, nothing between dots.
        QVERIFY(pixel(image, at(24, 312)) != background);
        QCOMPARE(pixel(image, at(36, 324)), background);
    }

    // A board with many strokes and arrows (300 each, past what a layer
    // paints at once) paints their first pictures on workers: the cards are in place from the first frame, and the frame
    // the ink and arrows then complete is the one painted afresh, the
    // cards where they were.
    void a_large_boards_ink_and_arrows_follow_its_first_frame()
    {
        Board board;
        for (int i = 0; i < 300; ++i)
            board.nodes.push_back(card("c" + std::to_string(i), 2000 + float(i) * 200, 100));
        board.nodes.push_back(card("a", 100, 100));
        for (int i = 0; i < 299; ++i)
            board.edges.push_back({ board.nodes[std::size_t(i)].id, board.nodes[std::size_t(i) + 1].id });
        board.edges.push_back({ "a", "c0" });
        for (int i = 0; i < 300; ++i)
            board.strokes.push_back(
                { cv::Brush::Marker, 0xFF0000, { { 100, 500 + float(i) / 10 }, { 400, 500 + float(i) / 10 } } });
        open_page(board);
        QTRY_VERIFY(!cv::canvas_loading(w()));
        state().camera = { 0, 0, 1 };
        w().notify();
        const QColor background = tavrik_desktop::theme::to_qcolor(tavrik_desktop::theme::kit().colours.background);
        const QImage first = surface()->grab().toImage();
        const QColor card_colour = pixel(first, at(190, 160));
        QVERIFY2(card_colour != background, "the card is not in the first frame");
        const QImage done = frame();
        QVERIFY(cv::view::canvas_caches(page).complete);
        QCOMPARE(pixel(done, at(190, 160)), card_colour);
        const QColor ink = pixel(done, at(250, 510));
        QVERIFY(ink.red() > ink.green() + 40);
        QVERIFY(alike(done, fresh()));
    }

    // Selecting every card of such a board moves its arrows to the layer of
    // the selection's arrows: they show in the selection's first frame, and
    // the frame once nothing is pending is the one painted afresh; so when
    // they are given back.
    void a_large_selections_arrows_show_in_its_first_frame()
    {
        Board board;
        board.nodes.push_back(card("a", 100, 100));
        for (int i = 0; i < 300; ++i) {
            board.nodes.push_back(card("c" + std::to_string(i), 2000 + float(i) * 200, 100));
            board.edges.push_back({ board.nodes[std::size_t(i)].id, board.nodes[std::size_t(i) + 1].id });
        }
        show(board);
        state().camera = { 0, 0, 1 };
        w().notify();
        frame();
        const QColor background = tavrik_desktop::theme::to_qcolor(tavrik_desktop::theme::kit().colours.background);
        for (const bool everything : { true, false }) {
            state().selection.clear();
            if (everything)
                for (const Node& node : state().board.nodes)
                    state().selection.insert(node.id);
            w().notify();
            settle();
            const QImage first = surface()->grab().toImage();
            QVERIFY2(pixel(first, at(400, 150)) != background, everything ? "selected" : "unselected");
            QVERIFY(alike(first, fresh()));
            QVERIFY(alike(frame(), fresh()));
        }
    }

    // While the wheel zooms a frame is the last picture scaled: the frame
    // painted afresh before the wheel, scaled about the origin as the zoom
    // moved, whatever the selection did just before the zoom or during it
    // (its arrows move between the two arrow layers, many at once through a
    // worker). Once the wheel rests it is the frame painted afresh. The
    // cards lie out of view: their arrows cross it.
    void a_zoom_shows_each_arrow_once_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<int>("selected_before");
        QTest::addColumn<int>("selected_after");
        QTest::newRow("nothing changes") << "before" << 60 << 60;
        QTest::newRow("many selected just before") << "before" << 0 << 60;
        QTest::newRow("many unselected just before") << "before" << 60 << 0;
        QTest::newRow("many selected during") << "during" << 0 << 60;
        QTest::newRow("a few selected during") << "during" << 0 << 3;
        QTest::newRow("a few unselected during") << "during" << 3 << 0;
    }
    void a_zoom_shows_each_arrow_once()
    {
        QFETCH(QString, when);
        QFETCH(int, selected_before);
        QFETCH(int, selected_after);
        Board board;
        for (int i = 0; i < 60; ++i) {
            const std::string n = std::to_string(i);
            board.nodes.push_back(card("l" + n, -400, float(i) * 11));
            board.nodes.push_back(card("r" + n, 1250, float(i) * 11));
            board.edges.push_back({ "l" + n, "r" + n });
        }
        show(board);
        // The tools float over the surface, unscaled.
        panel("canvas-tools")->hide();
        const auto select = [this](int count) {
            state().selection.clear();
            for (int i = 0; i < count; ++i)
                state().selection.insert("l" + std::to_string(i));
            w().notify();
        };
        state().camera = { 0, 0, 1 };
        select(selected_before);
        frame();
        const cv::Camera before = state().camera;
        const QImage painted_before = fresh();
        // No turn of the event loop from here to the zoomed frame: a
        // worker's pictures are not taken in meanwhile, and the wheel does
        // not rest.
        const auto wheel = [this] {
            const QPointF centre(500, 350);
            QWheelEvent zoom(centre, surface()->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                Qt::ControlModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(surface(), &zoom);
        };
        if (when == "before") {
            select(selected_after);
            surface()->repaint();
            wheel();
        } else {
            wheel();
            surface()->repaint();
            select(selected_after);
        }
        const cv::Camera c = state().camera;
        QVERIFY(c.zoom > before.zoom);
        const QImage zoomed = surface()->grab().toImage();
        QVERIFY(!cv::view::canvas_caches(page).complete);
        QImage scaled(painted_before.size(), QImage::Format_ARGB32_Premultiplied);
        scaled.setDevicePixelRatio(painted_before.devicePixelRatio());
        scaled.fill(tavrik_desktop::theme::to_qcolor(tavrik_desktop::theme::kit().colours.background));
        {
            QPainter p(&scaled);
            const qreal k = qreal(c.zoom) / before.zoom;
            p.translate(c.x - before.x * k, c.y - before.y * k);
            p.scale(k, k);
            p.drawImage(QPointF(0, 0), painted_before);
        }
        QVERIFY2(alike(zoomed, scaled), "while zooming");
        QVERIFY2(alike(frame(), fresh()), "at rest");
    }

    // A drag that starts while the arrows of the card it selects are still
    // being handed over between the arrow layers (60 of them) shows each
    // arrow once where the drag puts it: every frame is the one painted
    // afresh. The other arrows cross the view from cards out of it.
    void a_drag_right_after_a_large_selection_matches_fresh_frames()
    {
        Board board;
        board.nodes.push_back(card("g", 420, 280));
        for (int i = 0; i < 60; ++i) {
            const std::string n = std::to_string(i);
            board.nodes.push_back(card("l" + n, -400, float(i) * 11));
            board.nodes.push_back(card("r" + n, 1250, float(i) * 11));
            board.edges.push_back({ "l" + n, "r" + n });
            board.edges.push_back({ "g", "r" + n });
        }
        show(board);
        state().camera = { 0, 0, 1 };
        frame();
        // No turn of the event loop until the frames are compared: the
        // handover's pictures are not taken in meanwhile.
        const auto send = [this](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
            QMouseEvent event(type, QPointF(at), surface()->mapToGlobal(QPointF(at)),
                type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
            QCoreApplication::sendEvent(surface(), &event);
        };
        const QPoint grip = at(500, 330);
        send(QEvent::MouseButtonPress, grip, Qt::LeftButton);
        QCOMPARE(state().selection, (cv::Selection { "g" }));
        surface()->repaint();
        QVERIFY(!cv::view::canvas_caches(page).complete);
        for (const QPoint step : { QPoint(37, 23), QPoint(90, 61) }) {
            send(QEvent::MouseMove, grip + step, Qt::LeftButton);
            QVERIFY(state().preview);
            const QImage moved = surface()->grab().toImage();
            QVERIFY2(alike(moved, fresh()), "a move");
        }
        send(QEvent::MouseButtonRelease, grip + QPoint(90, 61), Qt::NoButton);
        QCOMPARE(state().board.nodes[0].x, 510.0f);
        QVERIFY2(alike(frame(), fresh()), "released");
    }

    // A card of 350,000 headings is some 11M px tall at any card width, past
    // where Qt's layout never returns (about 8.4M px) once asked for the
    // whole: a card is drawn clipped to its box, which lays out only its
    // first lines, as in a short card.
    void a_card_taller_than_qt_lays_out_draws_its_first_lines()
    {
        Board board;
        board.nodes = { card("a", 100, 100), card("b", 400, 100) };
        for (Node& node : board.nodes) {
            node.kind = cv::NodeKind::Text;
            node.rich = true;
        }
        std::string text;
        text.reserve(350'000 * 6);
        for (int i = 0; i < 350'000; ++i)
            text += "# ab\n\n";
        board.nodes[0].text = text;
        board.nodes[1].text = "# ab";
        show(board);
        state().camera = { 0, 0, 1 };
        const QImage image = frame();
        // Its first heading is drawn as the short card's: their tops alike.
        auto top = [&](float x) {
            const qreal ratio = image.devicePixelRatio();
            return image.copy(QRectF(QPointF(at(x, 100)) * ratio, QSizeF(160, 40) * ratio).toRect());
        };
        QVERIFY(alike(top(100), top(400)));
        const QColor fill = pixel(image, at(105, 195));
        int inked = 0;
        for (int dx = 0; dx < 140; ++dx)
            for (int dy = 0; dy < 30; ++dy)
                inked += pixel(image, at(110 + float(dx), 110 + float(dy))) != fill;
        QVERIFY(inked > 20);
    }

    void the_options_bar_follows_the_tools_and_the_selection_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<QString>("shown");
        const QString swatches = QStringLiteral(
            ",canvas-palette-0,canvas-palette-1,canvas-palette-2,canvas-palette-3,canvas-palette-4,canvas-palette-5");
        const QString drawing = QStringLiteral("Pióro,Ołówek,Zakreślacz,canvas-eraser") + swatches;
        const QString formatting = QStringLiteral("B,I,S,<>") + swatches;
        QTest::newRow("two cards, no tool") << "a,b" << "" << true << "";
        QTest::newRow("two cards, pen") << "a,b" << "pen" << true << drawing;
        QTest::newRow("nothing, eraser") << "" << "eraser" << true << drawing;
        QTest::newRow("one sticky") << "a" << "" << true << formatting;
        QTest::newRow("one sticky, edited")
            << "a" << "edit" << true << QStringLiteral("B,I,S,<>,canvas-done-text") + swatches;
        QTest::newRow("one locked card") << "locked" << "" << true << "";
        QTest::newRow("one image card") << "image" << "" << true << "";
        QTest::newRow("one task card") << "task" << "" << true << "";
        QTest::newRow("one sticky, read-only") << "a" << "" << false << "";
        QTest::newRow("pen, read-only") << "" << "pen" << false << "";
        QTest::newRow("pen, arrangement panel open") << "" << "arrange" << true << "";
    }
    void the_options_bar_follows_the_tools_and_the_selection()
    {
        QFETCH(QString, selected);
        QFETCH(QString, tool);
        QFETCH(bool, writable);
        QFETCH(QString, shown);
        Board board;
        Node locked = card("locked", 400, 400);
        locked.locked = true;
        Node image = card("image", 700, 400);
        image.kind = cv::NodeKind::Image;
        image.image = ".tavrik/images/missing.png";
        image.text.clear();
        Node task = card("task", 700, 100);
        task.kind = cv::NodeKind::Task;
        task.task_id = "tsk_1";
        task.text.clear();
        board.nodes = { card("a", 100, 200), card("b", 400, 200), locked, image, task };
        show(board, writable);
        for (const QString& id : selected.split(',', Qt::SkipEmptyParts))
            state().selection.insert(id.toStdString());
        if (tool == "pen" || tool == "arrange")
            state().ink = cv::Brush::Pen;
        state().eraser = tool == "eraser";
        state().arrange_panel = tool == "arrange";
        if (tool == "edit")
            state().editing = cv::CanvasEditing { "a", {}, false };
        w().notify();
        settle();
        QCOMPARE(!panel("canvas-options")->isHidden(), !shown.isEmpty());
        if (shown.isEmpty())
            return;
        QCOMPARE(shown_buttons("canvas-options").join(','), shown);
        // No brush shows which one is current; the eraser shows while it is on.
        for (const char* brush : { "Pióro", "Ołówek", "Zakreślacz" })
            QVERIFY(!pressed(button(brush)));
        QCOMPARE(pressed(button("canvas-eraser")), tool == "eraser");
        // Every option is a 28 px high button; the swatches are squares.
        QCOMPARE(button("canvas-palette-4")->size(), QSize(28, 28));
        QCOMPARE(button("canvas-palette-4")->toolTip(), QStringLiteral("Fioletowy"));
        QCOMPARE(button("B")->toolTip(), QStringLiteral("Pogrubienie"));
        QCOMPARE(button("<>")->toolTip(), QStringLiteral("Kod w tekście"));
        QCOMPARE(button("Zakreślacz")->text(), QStringLiteral("Zakreślacz"));
        // The bar lies under the toolbar, inside the tool column.
        QVERIFY(panel("canvas-options")->geometry().top() > panel("canvas-tools")->geometry().bottom());
    }

    void every_panel_text_has_an_english_text()
    {
        tavrik_desktop::locale::set(true);
        std::vector<std::string_view> texts { "Gumka", "Gotowe", "Zaznacz wszystko" };
        for (const auto& row : cv::BRUSHES)
            texts.push_back(row.text);
        for (const auto& row : cv::FORMATS)
            texts.push_back(row.tooltip);
        for (const auto& row : cv::SWATCHES)
            texts.push_back(row.name);
        for (const auto& row : cv::ARRANGEMENTS)
            texts.push_back(row.text);
        for (const std::string_view text : texts)
            QVERIFY2(tavrik_desktop::locale::tr(text) != text, std::string(text).c_str());
        tavrik_desktop::locale::set(false);
    }

    void option_clicks_reach_the_tools_and_the_card()
    {
        Board board;
        board.nodes = { card("a", 100, 200) };
        show(board);
        state().eraser = true;
        w().notify();
        settle();
        QTest::mouseClick(button("canvas-eraser"), Qt::LeftButton);
        QVERIFY(state().eraser);
        QTest::mouseClick(button("Zakreślacz"), Qt::LeftButton);
        settle();
        QCOMPARE(state().ink, std::optional(cv::Brush::Marker));
        QVERIFY(!state().eraser);
        QVERIFY(button("Zakreślacz")->isVisible());
        // While drawing a swatch is the next stroke's colour; the card stays.
        state().selection = { "a" };
        QTest::mouseClick(button("canvas-palette-1"), Qt::LeftButton);
        QCOMPARE(state().ink_color, std::optional(cv::card_colour(cv::Color::Blue)));
        QCOMPARE(state().board.nodes[0].color, cv::Color::Yellow);
        // The drawing tool off, the swatch recolours the selected card.
        cv::toggle_canvas_drawing(w());
        settle();
        QTest::mouseClick(button("canvas-palette-2"), Qt::LeftButton);
        settle();
        QCOMPARE(state().board.nodes[0].color, cv::Color::Green);
        QCOMPARE(state().undo.size(), std::size_t(1));
        QVERIFY(button("canvas-palette-2")->isVisible());
        // "B" with nothing edited opens the card and bolds once it is loaded;
        // "Gotowe" shows while it is open and ends the editing.
        QVERIFY(button("canvas-done-text")->isHidden());
        QTest::mouseClick(button("B"), Qt::LeftButton);
        settle();
        QVERIFY(state().editing);
        QCOMPARE(state().editing->id, std::string("a"));
        QCOMPARE(state().editing->pending_format, std::optional<std::string>("bold"));
        QVERIFY(!button("canvas-done-text")->isHidden());
        QTest::mouseClick(button("canvas-done-text"), Qt::LeftButton);
        settle();
        QVERIFY(!state().editing);
        QVERIFY(button("canvas-done-text")->isHidden());
    }

    void the_arrangement_panel_follows_the_selection_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("writable");
        // Ten flags in the table's order: group … bottom.
        QTest::addColumn<QString>("enabled");
        QTest::newRow("one card of a group of three") << "a" << true << "0110000000";
        QTest::newRow("two groups and a loose card") << "a,d,f" << true << "1110111111";
        QTest::newRow("with a locked grouped card") << "a,d,m" << true << "0111111111";
        QTest::newRow("a locked grouped card alone") << "m" << true << "0101000000";
        QTest::newRow("nothing") << "" << true << "0000000000";
        QTest::newRow("two groups and a loose card, read-only") << "a,d,f" << false << "0000000000";
    }
    void the_arrangement_panel_follows_the_selection()
    {
        QFETCH(QString, selected);
        QFETCH(bool, writable);
        QFETCH(QString, enabled);
        Board board;
        auto grouped = [](Node node, const char* group, bool locked = false) {
            node.group = group;
            node.locked = locked;
            return node;
        };
        board.nodes = { grouped(card("a", 0, 0), "g1"), grouped(card("b", 200, 0), "g1"),
            grouped(card("c", 400, 0), "g1"), grouped(card("d", 0, 300), "g2"), grouped(card("e", 200, 300), "g2"),
            card("f", 600, 300), grouped(card("m", 0, 600), "g3", true), grouped(card("n", 200, 600), "g3") };
        show(board, writable);
        for (const QString& id : selected.split(',', Qt::SkipEmptyParts))
            state().selection.insert(id.toStdString());
        state().arrange_panel = true;
        w().notify();
        settle();
        QVERIFY(!panel("canvas-arrangement-tools")->isHidden());
        QVERIFY(panel("canvas-options")->isHidden());
        QString seen;
        for (int i = 0; i < 10; ++i)
            seen += button(("canvas-arrangement-" + std::to_string(i)).c_str())->isEnabled() ? '1' : '0';
        QCOMPARE(seen, enabled);
        QCOMPARE(button("canvas-arrangement-7")->text(), QStringLiteral("Wyrównaj do góry"));
        // "Zaznacz wszystko" works everywhere, the locked cards included.
        QVERIFY(button("canvas-select-all")->isEnabled());
        QTest::mouseClick(button("canvas-select-all"), Qt::LeftButton);
        QCOMPARE(state().selection.size(), board.nodes.size());
    }

    void an_arrangement_click_aligns_and_gives_the_surface_the_focus()
    {
        Board board;
        board.nodes = { card("a", 100, 200), card("b", 400, 260), card("c", 700, 230) };
        show(board);
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        state().selection = { "a", "b", "c" };
        state().arrange_panel = true;
        w().notify();
        settle();
        surface()->clearFocus();
        QTest::mouseClick(button("canvas-arrangement-9"), Qt::LeftButton);
        settle();
        for (const Node& node : state().board.nodes)
            QCOMPARE(node.y + node.height, 360.0f);
        QCOMPARE(state().undo.size(), std::size_t(1));
        QVERIFY(surface()->hasFocus());
        // Already aligned: nothing to commit, the focus comes back all the same.
        surface()->clearFocus();
        QTest::mouseClick(button("canvas-arrangement-9"), Qt::LeftButton);
        settle();
        QCOMPARE(state().undo.size(), std::size_t(1));
        QVERIFY(surface()->hasFocus());
    }

    void collaborators_pointers_are_painted_where_they_point_and_the_mouse_is_tracked()
    {
        show(Board {});
        state().camera = { 0, 0, 1 };
        cv::CanvasPointer near { "p1", "1f", "Ada", { 200, 300 } };
        cv::CanvasPointer far { "p2", "00", "Far", { std::numeric_limits<float>::infinity(), 300 } };
        state().presence = cv::CanvasPresence { probe->root(), tavrik_desktop::workspace::testing::rel("Board.canvas"),
            "remote", { near, far }, {} };
        surface()->update();
        settle();
        const QImage image = surface()->grab().toImage();
        // The dot, 8 px wide and 4 px below the point, in the palette colour of "1f".
        const QColor dot = pixel(image, at(204, 308));
        QCOMPARE(dot.name(), QStringLiteral("#126baf"));
        // The mouse over the surface, in window coordinates, until it leaves.
        QTest::mouseMove(surface(), QPoint(120, 130));
        QVERIFY(state().mouse);
        const QPoint in_window = surface()->mapTo(window.get(), QPoint(120, 130));
        // Within a pixel: at a fractional device pixel ratio the event's
        // position is rounded through device pixels.
        QVERIFY(std::abs(state().mouse->x - float(in_window.x())) <= 1);
        QVERIFY(std::abs(state().mouse->y - float(in_window.y())) <= 1);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(surface(), &leave);
        QVERIFY(!state().mouse);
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

    // What the caches show after a pan, an edit or a zoom must be what a
    // frame painted afresh shows.
    void cached_frames_match_fresh_ones_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("drag pan") << "pan";
        QTest::newRow("wheel pan") << "wheel";
        QTest::newRow("stroke added") << "stroke";
        QTest::newRow("stroke removed") << "unstroke";
        QTest::newRow("card moved") << "move";
        QTest::newRow("selection") << "select";
        QTest::newRow("ctrl+wheel zoom") << "zoom";
        QTest::newRow("theme") << "theme";
    }
    void cached_frames_match_fresh_ones()
    {
        QFETCH(QString, change);
        show(busy_board());
        // Off the pixel grid, as after a zoom about the pointer.
        state().camera = { 10.4f, 5.6f, 1 };
        frame();
        const QPointF empty(900, 650);
        if (change == "pan") {
            QTest::mousePress(surface(), Qt::LeftButton, {}, empty.toPoint());
            QTest::mouseMove(surface(), (empty - QPointF(37, 23)).toPoint());
            QTest::mouseMove(surface(), (empty - QPointF(70, 41)).toPoint());
            QTest::mouseRelease(surface(), Qt::LeftButton, {}, (empty - QPointF(70, 41)).toPoint());
            QCOMPARE(state().camera.x, 10.4f - 70);
        } else if (change == "wheel") {
            QWheelEvent pan(empty, surface()->mapToGlobal(empty), QPoint(13, -31), QPoint(0, -120), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(surface(), &pan);
        } else if (change == "stroke") {
            state().board.strokes.push_back({ cv::Brush::Marker, 0x00A0FF, { { 420, 300 }, { 700, 330 } } });
        } else if (change == "unstroke") {
            state().board.strokes.erase(state().board.strokes.begin());
        } else if (change == "move") {
            state().board.nodes[1].x += 60;
            state().board.nodes[1].y -= 20;
        } else if (change == "select") {
            state().selection = { "a" };
        } else if (change == "zoom") {
            QWheelEvent zoom(empty, surface()->mapToGlobal(empty), QPoint(), QPoint(0, -120), Qt::NoButton,
                Qt::ControlModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(surface(), &zoom);
            QVERIFY(state().camera.zoom < 1);
        } else if (change == "theme") {
            palette(tavrik_desktop::preferences::ThemePreference::Dark);
        }
        w().notify();
        settle();
        const QImage cached = frame();
        const QImage painted = fresh();
        if (change == "theme")
            palette(tavrik_desktop::preferences::ThemePreference::Light);
        QCOMPARE(cached.size(), painted.size());
        QVERIFY2(alike(cached, painted), qPrintable(change));
    }

    // Through a drag of selected cards, whose arrows are drawn over the
    // others' and sweep across them, every frame the caches show is the one
    // painted afresh: as the selection grows, at each move, after the
    // release, after a drag given up and once nothing is selected.
    void a_dragged_selection_matches_fresh_frames()
    {
        Board board = busy_board();
        board.nodes.push_back(card("d", 700, 420));
        board.edges.push_back({ "d", "a" });
        board.edges.push_back({ "b", "d" });
        show(board);
        state().camera = { 10.4f, 5.6f, 1 };
        frame();
        const auto same = [this] {
            settle();
            const QImage cached = frame();
            return alike(cached, fresh());
        };
        QTest::mouseClick(surface(), Qt::LeftButton, {}, at(150, 150));
        QCOMPARE(state().selection, (cv::Selection { "a" }));
        QVERIFY2(same(), "one card selected");
        QTest::mouseClick(surface(), Qt::LeftButton, Qt::ControlModifier, at(750, 470));
        QCOMPARE(state().selection, (cv::Selection { "a", "d" }));
        QVERIFY2(same(), "two cards selected");
        QTest::mousePress(surface(), Qt::LeftButton, {}, at(150, 150));
        for (const QPoint step : { QPoint(40, 90), QPoint(130, 170), QPoint(260, 190) }) {
            QTest::mouseMove(surface(), at(150, 150) + step);
            QVERIFY(state().preview);
            QVERIFY2(same(), "a move");
        }
        QTest::mouseRelease(surface(), Qt::LeftButton, {}, at(150, 150) + QPoint(260, 190));
        QCOMPARE(state().board.nodes[0].x, 360.0f);
        QVERIFY2(same(), "released");
        const QPoint grip = at(360 + 50, 290 + 50);
        QTest::mousePress(surface(), Qt::LeftButton, {}, grip);
        QTest::mouseMove(surface(), grip - QPoint(200, 120));
        QVERIFY(state().preview);
        QVERIFY2(same(), "a second move");
        QTest::keyClick(surface(), Qt::Key_Escape);
        QTest::mouseRelease(surface(), Qt::LeftButton, {}, grip - QPoint(200, 120));
        QCOMPARE(state().board.nodes[0].x, 360.0f);
        QVERIFY2(same(), "given up");
        QTest::mouseClick(surface(), Qt::LeftButton, {}, at(900, 60));
        QVERIFY(state().selection.empty());
        QVERIFY2(same(), "nothing selected");
    }

    // A stroke's path is one shape: where it runs back over itself, or its
    // segments join, the ink is no darker than along one segment.
    void ink_is_one_shape_per_stroke()
    {
        Board board;
        board.strokes.push_back({ cv::Brush::Marker, 0xFF0000, { { 100, 300 }, { 400, 300 }, { 250, 300 } } });
        board.strokes.push_back({ cv::Brush::Marker, 0x0000FF, { { 100, 450 }, { 400, 450 } } });
        board.strokes.push_back({ cv::Brush::Pen, 0x000000, { { 600, 300 } } });
        show(board);
        state().camera = { 0, 0, 1 };
        const QImage image = frame();
        const QColor twice = pixel(image, at(300, 300));
        const QColor once = pixel(image, at(150, 300));
        QCOMPARE(twice, once);
        const QColor background = tavrik_desktop::theme::to_qcolor(tavrik_desktop::theme::kit().colours.background);
        QVERIFY(once != background);
        // A one-point pen stroke is a disc 2.8 across whose bounding square
        // starts at the point: right of and below it, nothing left or above.
        QVERIFY(pixel(image, at(601, 301)).lightness() < background.lightness() - 100);
        QCOMPARE(pixel(image, at(598, 301)), background);
        QCOMPARE(pixel(image, at(601, 298)), background);
    }

    // The stroke being drawn is filled as the committed one will be: the
    // release changes no pixel of it.
    void a_drawn_stroke_looks_the_same_once_committed()
    {
        show(Board {});
        state().camera = { 0, 0, 1 };
        state().ink = cv::Brush::Marker;
        QTest::mousePress(surface(), Qt::LeftButton, {}, at(100, 400));
        QTest::mouseMove(surface(), at(200, 430));
        QTest::mouseMove(surface(), at(320, 380));
        settle();
        const QRect area(at(60, 340), at(360, 470));
        const QImage drawing = frame().copy(area);
        QTest::mouseRelease(surface(), Qt::LeftButton, {}, at(320, 380));
        settle();
        QCOMPARE(state().board.strokes.size(), std::size_t(1));
        const QImage committed = frame().copy(area);
        QImage blank(drawing.size(), drawing.format());
        blank.fill(tavrik_desktop::theme::to_qcolor(tavrik_desktop::theme::kit().colours.background));
        QVERIFY(drawing != blank);
        QVERIFY(drawing == committed);
    }

    // An image card shows its picture only from a regular file inside real
    // .tavrik and .tavrik/images folders, and a picture that cannot be
    // decoded within the reader's limit shows the placeholder.
    void image_cards_read_only_safe_pictures_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("shown");
        QTest::newRow("a regular file") << "plain" << true;
        QTest::newRow("the file removed") << "missing" << false;
        QTest::newRow("the file a link") << "file-link" << false;
        QTest::newRow("the file a folder") << "folder" << false;
        QTest::newRow("the images folder a link") << "images-link" << false;
        QTest::newRow("the .tavrik folder a link") << "tavrik-link" << false;
        QTest::newRow("a picture beyond the limit") << "huge" << false;
        QTest::newRow("not a picture") << "garbage" << false;
    }
    void image_cards_read_only_safe_pictures()
    {
        QFETCH(QString, layout);
        QFETCH(bool, shown);
        namespace fs = std::filesystem;
        QImage red(160, 100, QImage::Format_RGB32);
        red.fill(QColor(255, 0, 0));
        probe->open("Plan.md");
        const fs::path root = probe->root();
        const fs::path elsewhere = root / "elsewhere";
        fs::create_directories(elsewhere / "images");
        QVERIFY(red.save(QString::fromStdString((elsewhere / "images" / "red.png").string())));
        const fs::path tavrik = root / ".tavrik";
        const fs::path images = tavrik / "images";
        if (layout == "tavrik-link") {
            fs::remove_all(tavrik);
            fs::create_directory_symlink(elsewhere, tavrik);
        } else if (layout == "images-link") {
            fs::create_directories(tavrik);
            fs::remove_all(images);
            fs::create_directory_symlink(elsewhere / "images", images);
        } else {
            fs::create_directories(images);
            const fs::path file = images / "red.png";
            if (layout == "plain")
                fs::copy_file(elsewhere / "images" / "red.png", file);
            else if (layout == "file-link")
                fs::create_symlink(elsewhere / "images" / "red.png", file);
            else if (layout == "folder")
                fs::create_directory(file);
            else if (layout == "huge")
                // A PNG header that claims 60,000 x 60,000 pixels.
                tavrik_desktop::workspace::testing::Scratch::write(file,
                    std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\xea\x60\0\0\xea\x60\x08\x02\0\0\0"
                                "\x0f\xb0\xe2\x15",
                        33));
            else if (layout == "garbage")
                tavrik_desktop::workspace::testing::Scratch::write(file, "not a picture at all");
        }
        Board board;
        Node picture = card("p", 100, 100);
        picture.kind = cv::NodeKind::Image;
        picture.text.clear();
        picture.image = ".tavrik/images/red.png";
        board.nodes = { picture };
        show(board);
        state().camera = { 0, 0, 1 };
        const auto is_red = [](QColor c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; };
        if (shown)
            QTRY_VERIFY(is_red(pixel(frame(), at(180, 150))));
        else
            QVERIFY(!is_red(pixel(frame(), at(180, 150))));
    }
};

} // namespace

QTEST_MAIN(CanvasViewTest)
#include "canvas_view_test.moc"
