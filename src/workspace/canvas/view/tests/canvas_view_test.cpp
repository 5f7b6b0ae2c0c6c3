// The canvas page offscreen on the probe's real notebook: what it shows per
// state, mouse, wheel and key events at points computed from the camera,
// and pixels of what the surface paints.
#include "tavrik_desktop/workspace/canvas/view/canvas_view.h"

#include "gate_probe.h"

#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/palette.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/canvas/canvas.h"
#include "tavrik_desktop/workspace/canvas/commands.h"
#include "tavrik_desktop/workspace/canvas/input.h"
#include "tavrik_desktop/workspace/setup/path_picker.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QFile>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtTest/QTest>

#include <filesystem>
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
