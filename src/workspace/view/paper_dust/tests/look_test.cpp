// A tab strip and a sidebar tree with rows caught mid-fade on a frozen clock,
// in a light and a dark palette, on a real X server: the grabbed window must
// show the wipe where it belongs. With TAVRIK_SCREENSHOT_DIR set the grabs
// are saved there as PNG files for a person to look at.
#include "tavrik_paper_dust/dust_row.h"
#include "tavrik_paper_dust/painter.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QTest>

using namespace std::chrono_literals;
using namespace tavrik_desktop::workspace::view::paper_dust;

namespace {

// One palette for the whole scene. LIGHT and DARK fill it by position, so a colour added or moved
// here has to be added or moved in both initialisers too, or later colours silently land in the
// wrong field. The name ends up in the file names of the saved grabs.
struct Colours {
    QString name;
    QColor background, sidebar, border, foreground, muted, sidebar_foreground, icon, list_active, primary;
};

const Colours LIGHT{QStringLiteral("light"), QColor(0xffffff), QColor(0xf5f5f6), QColor(0xe4e4e7), QColor(0x1d1d20),
                    QColor(0x71717a), QColor(0x3f3f46), QColor(0x63636b), QColor(0xe8e8eb), QColor(0x5b5bd6)};
const Colours DARK{QStringLiteral("dark"), QColor(0x1b1b1f), QColor(0x131316), QColor(0x2c2c31), QColor(0xececef),
                   QColor(0x9f9fa9), QColor(0xd4d4d8), QColor(0xa1a1aa), QColor(0x26262b), QColor(0x8e8cf5)};

// None makes a row skip the icon and start its text right at the padding, which the page's title
// and text lines use.
enum class Glyph { None, File, Folder, ListChecks, Calendar };

// Line icons on a 24 unit grid, stroked like the application's icon set.
void draw_glyph(QPainter& painter, Glyph glyph, const QRectF& box, const QColor& colour)
{
    // The translation, scale and pen set below must not reach the text that the caller draws next
    // with the same painter, so they are undone by the restore at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    // The scale applies to the pen as well: in a 13 px box the 2 unit stroke comes out 13 / 24 * 2
    // = 1.08 px wide, in a 15 px box 1.25 px.
    painter.scale(box.width() / 24.0, box.height() / 24.0);
    QPen pen(colour, 2.0);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QPainterPath path;
    switch (glyph) {
    case Glyph::None:
        break;
    case Glyph::File:
        path.moveTo(14, 2);
        path.lineTo(6, 2);
        path.quadTo(4, 2, 4, 4);
        path.lineTo(4, 20);
        path.quadTo(4, 22, 6, 22);
        path.lineTo(18, 22);
        path.quadTo(20, 22, 20, 20);
        path.lineTo(20, 8);
        path.closeSubpath();
        // The outline above was closed along its cut corner from (20, 8) to (14, 2). This second
        // subpath adds the fold inside that corner.
        path.moveTo(14, 2);
        path.lineTo(14, 8);
        path.lineTo(20, 8);
        break;
    case Glyph::Folder:
        path.moveTo(4, 20);
        path.lineTo(20, 20);
        path.quadTo(22, 20, 22, 18);
        path.lineTo(22, 8);
        path.quadTo(22, 6, 20, 6);
        path.lineTo(12, 6);
        path.lineTo(9.5, 3);
        path.lineTo(4, 3);
        path.quadTo(2, 3, 2, 5);
        path.lineTo(2, 18);
        path.quadTo(2, 20, 4, 20);
        break;
    case Glyph::ListChecks:
        path.moveTo(3, 6);
        path.lineTo(4.5, 7.5);
        path.lineTo(7.5, 4.5);
        path.moveTo(3, 13);
        path.lineTo(4.5, 14.5);
        path.lineTo(7.5, 11.5);
        path.moveTo(12, 6);
        path.lineTo(21, 6);
        path.moveTo(12, 13);
        path.lineTo(21, 13);
        path.moveTo(12, 20);
        path.lineTo(21, 20);
        break;
    case Glyph::Calendar:
        path.addRoundedRect(QRectF(3, 4, 18, 18), 2, 2);
        path.moveTo(8, 2);
        path.lineTo(8, 6);
        path.moveTo(16, 2);
        path.lineTo(16, 6);
        path.moveTo(3, 10);
        path.lineTo(21, 10);
        break;
    }
    painter.drawPath(path);
    painter.restore();
}

// Sizes are set in pixels, not points, so that the text does not change with the screen's reported
// resolution.
QFont font_px(int px, QFont::Weight weight = QFont::Normal)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(px);
    font.setWeight(weight);
    return font;
}

// An icon and a label in one line, as the tab strip and the tree draw them.
class RowContent final : public QWidget {
public:
    RowContent(Glyph glyph, QString text, int padding, int icon_px, int font_size, QColor text_colour, QColor icon,
               QWidget* parent = nullptr)
        : QWidget(parent), m_glyph(glyph), m_text(std::move(text)), m_padding(padding), m_icon_px(icon_px),
          m_font_px(font_size), m_text_colour(text_colour), m_icon(icon)
    {
    }

    // These public fields are read when the row paints, and changing them requests no repaint, so
    // they are set before the window is shown. Ghost rows keep the defaults: no fill, no divider,
    // no close button.
    bool active = false;
    // A default QColor is invalid. For the divider that means no line; active_fill and bar are
    // only read while active is true, so they may stay invalid on other rows.
    QColor active_fill, bar, divider;
    bool close_button = false;
    QFont::Weight weight = QFont::Normal;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // An inactive row fills nothing and lets its parent show through. The bar goes over the
        // fill, so the order of the two calls matters.
        if (active) {
            painter.fillRect(rect(), active_fill);
            painter.fillRect(QRect(0, 0, width(), 2), bar);
        }
        if (divider.isValid())
            painter.fillRect(QRect(width() - 1, 0, 1, height()), divider);
        // Centres the icon vertically: 13 px in a 33 px tab starts at y = 10, 15 px in a 36 px
        // tree row at 10.5.
        const double y = (height() - m_icon_px) / 2.0;
        if (m_glyph != Glyph::None)
            draw_glyph(painter, m_glyph, QRectF(m_padding, y, m_icon_px, m_icon_px), m_icon);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font_px(m_font_px, weight));
        painter.setPen(m_text_colour);
        // With an icon the text starts 8 px after it: 12 + 13 + 8 = 33 in a tab, 52 + 15 + 8 = 75
        // in a tree row of depth 1.
        const int text_left = m_glyph == Glyph::None ? m_padding : m_padding + m_icon_px + 8;
        // The cross is centred 18 px from the right edge with arms of 4 px, so it reaches 22 px
        // in. Reserving 32 px keeps the text about 10 px away from it.
        const int right = close_button ? 32 : 8;
        const QRect text_box(text_left, 0, width() - text_left - right, height());
        // The font has to be set on the painter before this point, because the eliding measures
        // with the painter's current font, including the weight.
        painter.drawText(text_box, Qt::AlignVCenter | Qt::AlignLeft,
                         painter.fontMetrics().elidedText(m_text, Qt::ElideRight, text_box.width()));
        if (close_button) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(m_text_colour, 1.5, Qt::SolidLine, Qt::RoundCap));
            const QPointF c(width() - 18, height() / 2.0);
            painter.drawLine(c + QPointF(-4, -4), c + QPointF(4, 4));
            painter.drawLine(c + QPointF(-4, 4), c + QPointF(4, -4));
        }
    }

private:
    Glyph m_glyph;
    QString m_text;
    int m_padding, m_icon_px, m_font_px;
    QColor m_text_colour, m_icon;
};

// A flat background with an optional one pixel line along the bottom or the right edge; an invalid
// colour leaves the line out. Children are painted over it, so the layouts inside have to leave
// the line's pixels free for it to be seen.
class Fill final : public QWidget {
public:
    Fill(QColor colour, QColor bottom_border = {}, QColor right_border = {})
        : m_colour(colour), m_bottom(bottom_border), m_right(right_border)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), m_colour);
        if (m_bottom.isValid())
            painter.fillRect(QRect(0, height() - 1, width(), 1), m_bottom);
        if (m_right.isValid())
            painter.fillRect(QRect(width() - 1, 0, 1, height()), m_right);
    }

private:
    QColor m_colour, m_bottom, m_right;
};

// The content of a fading row rendered once at its full size.
QPixmap ghost_content(RowContent& content, QSize size)
{
    // The widget is in no layout and is never shown, so it has no useful size until it is given
    // one here, before rendering.
    content.resize(size);
    return render_row(content);
}

// The window owns everything in the scene. The two row pointers are borrowed from its widget tree
// and are valid only as long as the window lives. They name the rows that are 110 ms into their
// fade.
struct Scene {
    std::unique_ptr<QWidget> window;
    DustRow* tab_110 = nullptr;
    DustRow* tree_110 = nullptr;
};

// The window at one frozen instant; each row's dust started `elapsed` before it.
Scene build(const Colours& c, ManualClock& clock)
{
    Scene scene;
    scene.window = std::make_unique<Fill>(c.background);
    QWidget* window = scene.window.get();
    window->setWindowTitle(QStringLiteral("Tavrik Desktop"));
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The dust takes its start from a second clock set back by `elapsed`, while the rows read the
    // shared clock. A row made with 110 ms is therefore exactly 110 ms old for as long as the
    // shared clock stands still.
    const auto dust_since = [&](std::chrono::milliseconds elapsed, Appearing appearing) {
        ManualClock then(clock.now() - elapsed);
        return Dust::make(appearing, then, Motion::Normal);
    };

    // Tab strip.
    auto* strip = new Fill(c.sidebar, c.border);
    // 33 px for the live tabs and 1 px for the strip's bottom line, which stays uncovered because
    // the tabs are aligned to the top.
    strip->setFixedHeight(34);
    auto* tabs = new QHBoxLayout(strip);
    tabs->setContentsMargins(0, 0, 0, 0);
    tabs->setSpacing(0);
    const auto live_tab = [&](Glyph glyph, const QString& label, int width, bool active) {
        auto* tab = new RowContent(glyph, label, 12, 13, 13, active ? c.foreground : c.muted,
                                   active ? c.foreground : c.muted);
        tab->active = active;
        tab->active_fill = c.background;
        tab->bar = c.primary;
        tab->divider = c.border;
        tab->close_button = active;
        tab->setFixedSize(width, 33);
        tabs->addWidget(tab, 0, Qt::AlignTop);
    };
    const auto ghost_tab = [&](const QString& label, std::chrono::milliseconds elapsed) {
        // This widget is gone when the lambda returns. Only the pixmap rendered from it goes on to
        // the row.
        RowContent content(Glyph::File, label, 12, 13, 14, c.muted, c.muted);
        // The width follows from the label's length within fixed limits: "Notatki z podróży" has
        // 17 characters, so 7 * 17 + 42 = 161 px, and "Lista zakupów" has 13, so 133 px.
        const int width = std::clamp(7 * int(label.size()) + 42, 110, 206);
        auto* row = new DustRow(dust_since(elapsed, Appearing::No), ghost_content(content, QSize(width, 34)),
                                c.foreground, Collapse::Sideways, clock);
        tabs->addWidget(row, 0, Qt::AlignTop);
        return row;
    };
    live_tab(Glyph::File, QStringLiteral("Plan tygodnia"), 168, true);
    scene.tab_110 = ghost_tab(QStringLiteral("Notatki z podróży"), 110ms);
    live_tab(Glyph::ListChecks, QStringLiteral("Wszystkie zadania"), 178, false);
    // At 300 ms the wipe is over and the tab is collapsing sideways, so the tabs after it move
    // left.
    ghost_tab(QStringLiteral("Lista zakupów"), 300ms);
    live_tab(Glyph::Calendar, QStringLiteral("Kalendarz"), 130, false);
    // The stretch takes the spare width, so the tabs stay packed to the left at their own widths.
    tabs->addStretch(1);
    column->addWidget(strip);

    // Sidebar and content.
    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    auto* sidebar = new Fill(c.sidebar, {}, c.border);
    sidebar->setFixedWidth(256);
    auto* tree = new QVBoxLayout(sidebar);
    // The right margin of 1 px keeps the rows, above all the filled active one, off the sidebar's
    // border line.
    tree->setContentsMargins(0, 10, 1, 10);
    tree->setSpacing(0);
    auto* notebook = new RowContent(Glyph::Folder, QStringLiteral("Dom"), 12, 15, 13, c.muted, c.muted);
    notebook->setFixedHeight(32);
    notebook->weight = QFont::DemiBold;
    tree->addWidget(notebook);
    const auto live_row = [&](Glyph glyph, const QString& label, int depth, bool active = false) {
        auto* row = new RowContent(glyph, label, 40 + 12 * depth, 15, 14, c.sidebar_foreground, c.icon);
        row->setFixedHeight(36);
        // The bar gets the same colour as the fill and so disappears: the tree marks its active
        // row by the fill alone.
        if (active) {
            row->active = true;
            row->active_fill = c.list_active;
            row->bar = c.list_active;
        }
        tree->addWidget(row);
    };
    const auto ghost_row = [&](Glyph glyph, const QString& label, int depth, std::chrono::milliseconds elapsed,
                               Appearing appearing) {
        RowContent content(glyph, label, 40 + 12 * depth, 15, 14, c.sidebar_foreground, c.icon);
        // The grab test repeats this sum for "Zakupy", 8 * 6 + 12 + 67 = 127 px, so the two have
        // to change together.
        const int width = 8 * int(label.size()) + 12 * depth + 67;
        auto* row = new DustRow(dust_since(elapsed, appearing), ghost_content(content, QSize(width, 36)),
                                c.sidebar_foreground, Collapse::Vertical, clock);
        tree->addWidget(row);
        return row;
    };
    live_row(Glyph::Folder, QStringLiteral("Przepisy"), 1);
    scene.tree_110 = ghost_row(Glyph::File, QStringLiteral("Zakupy"), 1, 110ms, Appearing::No);
    live_row(Glyph::File, QStringLiteral("Remont łazienki"), 1, true);
    // Half collapsed at 300 ms, so the rows below it move up.
    ghost_row(Glyph::File, QStringLiteral("Stare notatki"), 1, 300ms, Appearing::No);
    live_row(Glyph::File, QStringLiteral("Wakacje 2025"), 1);
    // Restored from the trash: one still growing, one being uncovered.
    ghost_row(Glyph::File, QStringLiteral("Pomysły"), 1, 120ms, Appearing::Yes);
    ghost_row(Glyph::Folder, QStringLiteral("Przywrócony folder"), 1, 270ms, Appearing::Yes);
    live_row(Glyph::ListChecks, QStringLiteral("Zadania"), 1);
    // Takes up the height that collapsing rows give back, so the live rows keep their 36 px.
    tree->addStretch(1);
    body->addWidget(sidebar);

    auto* page = new Fill(c.background);
    auto* text = new QVBoxLayout(page);
    text->setContentsMargins(48, 36, 48, 36);
    text->setSpacing(10);
    // The last colour is for an icon and is never drawn, since there is no glyph here or in the
    // lines below.
    auto* title = new RowContent(Glyph::None, QStringLiteral("Plan tygodnia"), 0, 0, 22, c.foreground, c.background);
    title->setFixedHeight(34);
    title->weight = QFont::DemiBold;
    text->addWidget(title);
    for (const char* line : {"Poniedziałek: odebrać paczkę, zadzwonić do hydraulika.",
                             "Wtorek: przegląd budżetu i lista zakupów na weekend.",
                             "Środa: spotkanie w sprawie remontu łazienki."}) {
        auto* row = new RowContent(Glyph::None, QString::fromUtf8(line), 0, 0, 14, c.muted, c.background);
        row->setFixedHeight(22);
        text->addWidget(row);
    }
    text->addStretch(1);
    body->addWidget(page, 1);
    // `body` was made without a parent. Adding it here hands it to the window's layout, and the
    // sidebar and the page become children of the window, which then owns them.
    column->addLayout(body, 1);

    window->resize(960, 420);
    return scene;
}

// Share of the pixels of `area` that have exactly the colour `colour`.
double share_of(const QImage& image, const QRect& area, const QColor& colour)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += image.pixelColor(x, y).rgb() == colour.rgb();
    return double(n) / double(area.width() * area.height());
}

} // namespace

class LookTest : public QObject {
    Q_OBJECT

private slots:
    // The column holds a plain int and not a Colours, so no type has to be registered with the
    // test framework.
    void grab_data()
    {
        QTest::addColumn<int>("palette");
        QTest::newRow("light") << 0;
        QTest::newRow("dark") << 1;
    }

    void grab()
    {
        QFETCH(int, palette);
        const Colours& colours = palette == 0 ? LIGHT : DARK;
        // This clock is never advanced, so the time spent waiting for the window does not change
        // the picture. It is declared before the scene and so outlives the rows that were given
        // it.
        ManualClock clock;
        Scene scene = build(colours, clock);
        scene.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(scene.window.get()));
        // The grab reads what is really on the screen, so pending paint events are handled first.
        QCoreApplication::processEvents();
        const QImage image = scene.window->screen()->grabWindow(scene.window->winId()).toImage();
        QVERIFY(!image.isNull());
        const qreal ratio = image.devicePixelRatio();
        // The areas below are in widget coordinates and are used directly as image pixels. At any
        // other ratio they would cover the wrong part of the grab.
        QCOMPARE(ratio, 1.0);

        // 110 ms in: each row is cut to its left half, the background shows
        // on the right with a few specks drifting over it.
        for (DustRow* row : {scene.tab_110, scene.tree_110}) {
            // The grab starts at the window's top left corner, so the row's position is translated
            // from its parent to the window.
            const QRect box(row->mapTo(scene.window.get(), QPoint(0, 0)), row->size());
            // The tree's layout may stretch a row across the sidebar, so for the tree row the
            // width of its content is worked out again instead of being taken from the widget.
            const int full = row == scene.tab_110 ? box.width() : 8 * 6 + 12 + 67;
            // Both areas keep clear of the wipe edge. For the 161 px tab the left one covers x = 0
            // to 78 and the right one x = 81 to 158. In the 127 px tree row the left one ends at
            // 61, before the text at 75, so the content it can show is part of the icon.
            const QRect left(box.left(), box.top(), full / 2 - 1, box.height());
            const QRect right(box.left() + full / 2 + 1, box.top(), full / 2 - 2, box.height());
            // The tenth that may differ leaves room for the specks and, in the tab, for the
            // strip's bottom line, which is 1 of 34 pixel rows or about 3 %.
            QVERIFY2(share_of(image, right, colours.sidebar) > 0.9, "the wiped half is not background");
            // That bottom line alone leaves a share of 33 / 34 = 0.9706 in the tab, which is still
            // over the limit, so it cannot pass for content.
            QVERIFY2(share_of(image, left, colours.sidebar) < 0.97, "the kept half shows no content");
        }
        // Neither row has begun to collapse at 110 ms; a tree row shorter than 36 px would mean
        // that the collapse overlaps the wipe.
        QCOMPARE(scene.tab_110->height(), 34);
        QCOMPARE(scene.tree_110->height(), 36);

        // An unset variable reads as empty, so a normal run writes nothing. The folder is not
        // created here: if it does not exist, saving fails and so does the test.
        const QByteArray folder = qgetenv("TAVRIK_SCREENSHOT_DIR");
        if (!folder.isEmpty()) {
            const QString file = QDir(QString::fromLocal8Bit(folder)).filePath(
                QStringLiteral("paper-dust-%1.png").arg(colours.name));
            QVERIFY(image.save(file));
            // The rows up close, where single specks can be judged.
            const QImage close = image.copy(0, 0, 720, 300).scaled(2160, 900, Qt::IgnoreAspectRatio,
                                                                   Qt::FastTransformation);
            // The crop is enlarged exactly three times in both directions without smoothing, so
            // each pixel of the grab becomes a crisp 3 x 3 block.
            QVERIFY(close.save(QDir(QString::fromLocal8Bit(folder))
                                   .filePath(QStringLiteral("paper-dust-%1-close.png").arg(colours.name))));
        }
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc file is included after it
// because the class with Q_OBJECT is defined in this source file.
QTEST_MAIN(LookTest)
#include "look_test.moc"
