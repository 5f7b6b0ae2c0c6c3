/*
 * Builds the canvas page and paints the board on it. Page reacts to workspace, theme and geometry
 * changes with refresh(), which prepares the frame, sets what is visible, lays out the tool column
 * and writes the surface's place back into the canvas state. Surface turns input into canvas
 * operations on the workspace and paints grid and arrows, cards, collaborators' pointers, ink,
 * marquee and hint, in that order. Pictures of cards and layers are kept between frames; work too
 * long for one frame goes to timer slices or the worker pool, and `m_complete` records that
 * something is still owed.
 */
#include "tavrik_desktop/workspace/canvas/view/canvas_view.h"

#include "tavrik_desktop/background/pool.h"
#include "tavrik_desktop/components/button.h"
#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/canvas/canvas.h"
#include "tavrik_desktop/workspace/canvas/commands.h"
#include "tavrik_desktop/workspace/canvas/input.h"
#include "tavrik_desktop/workspace/canvas/panel_commands.h"
#include "tavrik_desktop/workspace/canvas/panels.h"
#include "tavrik_desktop/workspace/web_editor/placing.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_platform/file.h"

#include "layers.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QBuffer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFutureWatcher>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QImageReader>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QStaticText>
#include <QtGui/QTextDocument>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>

namespace tavrik_desktop::workspace::canvas::view {

namespace {

// The opacity multiplies the theme colour's own alpha instead of replacing it: a colour of alpha
// 0.5 drawn at 0.27 ends at 0.135.
QColor colour(const theme::Hsla& hsla, float opacity = 1)
{
    QColor c = theme::to_qcolor(hsla);
    c.setAlphaF(c.alphaF() * opacity);
    return c;
}

// The upper byte is forced to opaque before the alpha is set, so a plain 0xRRGGBB value works and
// whatever stands above it is ignored.
QColor hex(std::uint32_t rgb, float opacity = 1)
{
    QColor c(QRgb(0xFF000000u | rgb));
    c.setAlphaF(opacity);
    return c;
}

Point point_of(QPointF p)
{
    return { float(p.x()), float(p.y()) };
}

// Alt is not passed on, so a press with Alt held looks like a plain one to the canvas operations.
Modifiers modifiers_of(Qt::KeyboardModifiers m)
{
    return { m.testFlag(Qt::ShiftModifier), m.testFlag(Qt::ControlModifier), m.testFlag(Qt::MetaModifier) };
}

// An empty name means that the canvas has no use for the key; keyPressEvent then leaves it to
// QWidget. Return and the keypad's Enter share one name.
std::string_view key_name(int key)
{
    switch (key) {
    case Qt::Key_Z:
        return "z";
    case Qt::Key_A:
        return "a";
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return "enter";
    case Qt::Key_Escape:
        return "escape";
    case Qt::Key_Delete:
        return "delete";
    case Qt::Key_Backspace:
        return "backspace";
    default:
        return {};
    }
}

// Card text read as GitHub Markdown without HTML that never fetches a
// resource: the text may come from other users of a shared notebook.
class InertDocument final : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    // QTextDocument asks here for the images and style sheets a text refers to. An empty answer
    // ends the search, and the base version, which may read local files, is not called.
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

// A panel of the tool column: rounded, bordered, over the panel colour, with
// the kit's small shadow; its children wrap into rows when it is narrow.
class Panel final : public QWidget {
public:
    explicit Panel(const QString& name, QWidget* parent) : QWidget(parent)
    {
        // The name matters beyond lookup: refresh_toolbar() builds the panel's style sheet with a
        // "#name" selector from it. The attribute below makes Qt paint that sheet's background on
        // a QWidget subclass with no paint code of its own.
        setObjectName(name);
        setAttribute(Qt::WA_StyledBackground, true);
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(6);
        shadow->setOffset(0, 1);
        shadow->setColor(QColor(0, 0, 0, 28));
        setGraphicsEffect(shadow);
    }
    // The panel becomes the item's parent and so its owner. The order of the calls is the order in
    // which arrange() fills the rows.
    void add(QWidget* item)
    {
        item->setParent(this);
        m_items.push_back(item);
    }
    // Lays the visible items out in rows no wider than `limit`; the panel's
    // own size follows.
    static QSize size_of(const QWidget* item)
    {
        // The hint is held between minimum and maximum, so a widget with a fixed size of 28 × 28
        // gets exactly that, whatever its hint says.
        return item->sizeHint().expandedTo(item->minimumSize()).boundedTo(item->maximumSize());
    }
    // Items are first split into rows, then each row is centred on the widest. With a limit of 100
    // there are 92 px between the pads: three items of 28 reach 28, 58 and 88, a fourth would
    // reach 118 and opens a new row, and the panel becomes 88 + 8 = 96 wide.
    void arrange(int limit)
    {
        constexpr int pad = 4;
        constexpr int gap = 2;
        std::vector<std::vector<QWidget*>> rows(1);
        int x = 0;
        int widest = 0;
        for (QWidget* item : m_items) {
            // isHidden() is true for an item hidden on purpose, not for one whose window is not on
            // screen yet, so the layout also works before the page is first shown.
            if (item->isHidden())
                continue;
            const int w = size_of(item).width();
            // An item wider than the limit still goes into an empty row. Without that check it
            // would leave an empty row before it.
            if (!rows.back().empty() && x + gap + w > limit - 2 * pad) {
                rows.emplace_back();
                x = 0;
            }
            x += (rows.back().empty() ? 0 : gap) + w;
            widest = std::max(widest, x);
            rows.back().push_back(item);
        }
        int y = pad;
        for (const auto& row : rows) {
            int row_width = 0;
            int height = 0;
            for (QWidget* item : row) {
                row_width += size_of(item).width() + (row_width ? gap : 0);
                height = std::max(height, size_of(item).height());
            }
            int left = pad + (widest - row_width) / 2;
            for (QWidget* item : row) {
                const QSize s = size_of(item);
                // Items lower than their row are centred in its height, such as the 18 px
                // separator beside buttons of 28.
                item->setGeometry(left, y + (height - s.height()) / 2, s.width(), s.height());
                left += s.width() + gap;
            }
            y += height + gap;
        }
        // The loop leaves `y` one gap past the last row, which is taken off here. Two rows of 28
        // give 4 + 28 + 2 + 28 + 4 = 66. With no visible item the panel shrinks to its pads, 8 ×
        // 8.
        setFixedSize(widest + 2 * pad, y - gap + pad);
    }
    bool empty() const
    {
        return std::none_of(m_items.begin(), m_items.end(), [](QWidget* w) { return !w->isHidden(); });
    }

private:
    std::vector<QWidget*> m_items;
};

// The widgets of one toolbar item, at the same index as the item in toolbar_items(). Which
// pointers are set tells the kind: a separator alone, a label alone for the readout, or a button
// with a label inside it.
struct ToolWidget {
    QPushButton* button = nullptr;
    QLabel* label = nullptr; // the readout, or the button's icon or glyph
    QWidget* separator = nullptr;
    std::string icon;
    bool muted = false;
    // The icon or glyph and colour shown.
    QString look;
};

// A swatch's round dot; clicks pass through to its button.
class Dot final : public QWidget {
public:
    Dot(QColor colour, QWidget* parent) : QWidget(parent), m_colour(colour)
    {
        setFixedSize(16, 16);
        setAttribute(Qt::WA_TransparentForMouseEvents, true);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_colour);
        painter.drawEllipse(QRectF(rect()));
    }

private:
    QColor m_colour;
};

// An image card's picture, decoded off the UI thread at the size it is drawn.
struct Picture {
    QImage image;
    // The size in device pixels that was asked for, not the size of the decoded image; picture()
    // compares it with what a later frame needs.
    QSize size;
    bool pending = false;
    // Stays set, so a file that cannot be decoded is not tried again in every frame.
    bool failed = false;
};

// The decoded picture of `file` at most `target` device pixels: the bytes
// are read through open_regular (no link, regular files only) and decoded
// with the reader's allocation limit, so a hostile picture fails instead of
// exhausting memory.
QImage decode_picture(const std::filesystem::path& file, QSize target)
{
    // Runs on a worker and touches nothing but its arguments. An empty image is its single sign of
    // failure, whether reading or decoding went wrong.
    auto bytes = tavrik_platform::read_regular_file(file);
    if (!bytes)
        return {};
    QByteArray data(bytes->data(), qsizetype(bytes->size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Given in megabytes: a picture that needs more than 256 MB to decode gives an empty image.
    reader.setAllocationLimit(256);
    const QSize full = reader.size();
    // Pictures are made smaller, never larger, and keep their proportions: 4000 × 3000 for a
    // target of 800 × 800 is read at 800 × 600. A size the reader cannot tell in advance leaves
    // the picture at full size.
    if (full.isValid() && target.isValid() && (full.width() > target.width() || full.height() > target.height()))
        reader.setScaledSize(full.scaled(target, Qt::KeepAspectRatio));
    QImage image = reader.read();
    return image;
}

// Whether a folder is a real folder, not a link.
bool real_folder(const std::filesystem::path& path)
{
    std::error_code error;
    // symlink_status looks at the entry itself, so a link to a folder is reported as a link and
    // refused. A missing path gives false as well.
    const auto status = std::filesystem::symlink_status(path, error);
    return !error && status.type() == std::filesystem::file_type::directory;
}

class Page;

// The drawing surface.
class Surface final : public QWidget {
public:
    Surface(Workspace& workspace, Page& page, QWidget* parent);
    // A page shown again later must not report where the pointer was.
    ~Surface() override
    {
        if (m_workspace)
            m_workspace->canvas.mouse.reset();
    }

    void refresh_cursor(QPointF local);
    // In window coordinates, and empty once the pointer has left; Page::refresh() passes it on to
    // prepare_canvas_frame().
    std::optional<Point> last_point() const { return m_last; }
    QHash<QString, Picture>& pictures() { return m_pictures; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override { press(event, 1); }
    // Qt delivers the second press of a double click as this event in place of a press. Without
    // the override it would arrive in press() as another single click.
    void mouseDoubleClickEvent(QMouseEvent* event) override { press(event, 2); }
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent*) override
    {
        m_last.reset();
        if (m_workspace)
            m_workspace->canvas.mouse.reset();
    }

private:
    void press(QMouseEvent* event, int clicks);
    // mapTo is given whole pixels, so the fraction is taken off first and put back after. For a
    // surface at (100, 50), local (10.4, 20.6) rounds to (10, 21), maps to (110, 71) and ends as
    // (110.4, 70.6).
    Point window_point(QPointF local) const { return point_of(QPointF(mapTo(window(), local.toPoint())) + (local - local.toPoint())); }
    // The topmost card under a surface point, and whether the point is on
    // its resize handle.
    std::pair<const Node*, bool> hit(QPointF local, bool editable) const;
    // A shown card's place and what its image shows; none when it is out
    // of view.
    struct CardLook {
        QRectF box;
        NodeColours colours;
        CardContent shown;
        // Points into `m_pictures` and may be null. Another entry in that table can move the
        // picture, so a look is used at once and not kept from frame to frame.
        const QImage* image = nullptr;
        std::uint64_t key = 0;
    };
    struct CardImage;
    std::optional<CardLook> look_of(const Node& card);
    void render_into(CardImage& entry, const Node& card, const CardLook& look);
    // Paints the images of shown cards that are not up to date, for a slice
    // of time; true when none is left.
    bool render_left_cards();
    void continue_cards();
    // Paints the two arrow layers' pictures for a new selection on a worker
    // and gives them to the layers together once both are done.
    struct ArrowLayers {
        // The contents are shared and constant, so the worker can read them while the UI thread
        // goes on. The styles, the places and the split are those of the frame that asked, and
        // become the layers' recorded state when the pictures are taken over.
        std::shared_ptr<const ArrowsContent> under;
        std::shared_ptr<const ArrowsContent> selected;
        std::uint64_t under_style = 0;
        std::uint64_t selected_style = 0;
        std::uint64_t places = 0;
        std::vector<bool> split;
    };
    void start_handover(ArrowLayers layers, const Camera& camera, QSize device, qreal ratio);
    void paint_card(QPainter& painter, const Node& card, bool editable, bool& budget_left);
    void render_card(QImage& image, const Node& card, QSizeF size, const CardContent& shown, const QImage* image_shown,
        const NodeColours& colours);
    const QImage* picture(const Node& card, QSizeF size);
    QTextDocument& rich_text(const Node& card, float width);
    void trim_cards();

    // Becomes null when the workspace is destroyed. The page's widgets can outlive it for a while,
    // so event handlers and timers check this before they use it.
    QPointer<Workspace> m_workspace;
    Page& m_page;
    std::optional<Point> m_last;
    QHash<QString, Picture> m_pictures;
    // A collaborator's name laid out once, cut to the label's width.
    struct PointerLabel {
        QStaticText text;
        qreal width = 0;
    };
    const PointerLabel& pointer_label(const std::string& name, const QFont& font);
    std::unordered_map<std::string, PointerLabel> m_pointer_labels;
    // Parsing Markdown and laying it out is kept per card id, apart from the card's image, so that
    // painting the card at another zoom need not repeat it.
    struct RichText {
        std::string text;
        float width = 0;
        std::unique_ptr<InertDocument> document;
    };
    std::unordered_map<std::string, RichText> m_rich;

    // The layers under and over the cards. The arrows of selected cards
    // have their own layer over the others': a drag moves the selection, and
    // only its arrows are painted again while the others' picture is kept.
    Layer m_under;
    Layer m_selected_arrows;
    Layer m_ink;
    struct StrokesSeen {
        // Compared as an address and not read through, so it may belong to a vector that is
        // already gone.
        const void* data = nullptr;
        std::size_t count = 0;
        std::uint64_t fingerprint = 0;
        friend bool operator==(const StrokesSeen&, const StrokesSeen&) = default;
    };
    StrokesSeen m_strokes_seen;
    // Each card's fill, border and content as last drawn, by card id.
    struct CardImage {
        QImage image;
        // Records what the image shows, and at which zoom and pixel ratio it was made. Content is
        // kept apart from zoom on purpose: an image right in all but the zoom can still be shown
        // scaled. `frame` is the last frame that painted the card, for trim_cards().
        std::uint64_t content = 0;
        float zoom = 0;
        qreal ratio = 0;
        QSizeF size;
        std::uint64_t frame = 0;
    };
    std::unordered_map<std::string, CardImage> m_cards;
    std::uint64_t m_frame = 0;
    QElapsedTimer m_paint_clock;
    // Time spent in render_into() since the counter was last set to zero, which paintEvent() and
    // render_left_cards() both do at their start. It measures card rendering alone, not the
    // layers.
    qint64 m_rendering_ns = 0;
    // While the wheel zooms, the caches are shown scaled; they are painted
    // again once it rests.
    bool m_zooming = false;
    // Started anew by each zooming wheel step, so it fires once 80 ms have passed without one.
    QTimer m_rest;
    bool m_caching = true;
    bool m_complete = true;
    // Keeps the slices to one chain: a frame painted while a slice is waiting does not queue a
    // second one.
    bool m_continue_queued = false;
    // What the arrow layers were last given: a hash of every arrow's place
    // (and the colours), and which arrows are the selection's.
    std::uint64_t m_arrow_places = 0;
    std::vector<bool> m_arrow_split;
    // A selection that moves many arrows from one arrow layer to the other
    // is shown first through the layers' pictures as they are, which draw
    // the same arrows: the new ones are painted on a worker meanwhile, and
    // taken only when they are the latest asked for.
    std::shared_ptr<int> m_handover = std::make_shared<int>(0);
    std::vector<bool> m_handover_split;
    bool m_handing_over = false;
    // The handover being painted: what its picture under the selection
    // shows, for whom, and the painting.
    struct PendingHandover {
        std::shared_ptr<const ArrowsContent> under;
        std::uint64_t under_style = 0;
        Camera camera;
        QSize device;
        qreal ratio = 0;
        QFuture<std::pair<QImage, QImage>> pictures;
    };
    std::optional<PendingHandover> m_pending_handover;
    // Takes, for a frame that cannot wait for the handover's end, its
    // picture under the selection when it shows `arrows` as this frame
    // would paint them: what is left of its painting is waited for here
    // instead of painting the whole picture again. Ends the handover.
    void join_handover(const std::vector<std::pair<Point, Point>>& arrows, std::uint64_t style, const Camera& camera,
        QSize device, qreal ratio);

public:
    // Card images are dropped in both directions. The layers' pictures stay, since paintEvent()
    // works on temporary layers while caching is off.
    void set_caching(bool on)
    {
        m_caching = on;
        m_cards.clear();
        update();
    }
    std::size_t cache_bytes() const;
    bool complete() const { return m_complete; }
    // The page's refresh tells whether the canvas may change: it compares
    // the whole text, too slow for every paint and pointer move.
    void set_editable(bool editable) { m_editable = editable; }

private:
    bool m_editable = false;
};

class Page final : public QWidget {
public:
    Page(Workspace& workspace, bool uncovered, QWidget* parent);

    void apply(bool uncovered)
    {
        m_uncovered = uncovered;
        refresh();
    }
    void refresh();
    bool uncovered() const { return m_uncovered; }

protected:
    void resizeEvent(QResizeEvent*) override { refresh(); }
    // The viewport is kept in window coordinates, so a page that moves inside its window without
    // changing its size needs a refresh as well.
    void moveEvent(QMoveEvent*) override { refresh(); }

private:
    void build_toolbar();
    void build_options();
    void build_arrangement();
    void refresh_toolbar(bool editable);
    void refresh_panels(bool editable);
    // A panel button whose click runs `command` while the workspace lives.
    QPushButton* panel_button(Panel* panel, const components::ElementId& id, std::function<void(Workspace&)> command);
    void place_column();
    void place_editor();

    QPointer<Workspace> m_workspace;
    bool m_uncovered;
    QLabel* m_message;
    QLabel* m_loading;
    QLabel* m_banner;
    Surface* m_surface;
    Panel* m_toolbar;
    Panel* m_options;
    Panel* m_arrangement;
    std::vector<ToolWidget> m_tools;
    // These arrays run parallel to the BRUSHES, FORMATS and ARRANGEMENTS tables: the button at an
    // index belongs to the row at that index.
    std::array<QPushButton*, BRUSHES.size()> m_brushes {};
    QPushButton* m_eraser = nullptr;
    std::array<QPushButton*, FORMATS.size()> m_formats {};
    QPushButton* m_done = nullptr;
    std::array<QPushButton*, ARRANGEMENTS.size()> m_arrangements {};
    // What the toolbar last showed, to skip a refresh that changes nothing.
    std::vector<ToolbarItem> m_shown_items;
    QString m_shown_look;
    // Starts at the workspace's present value, so a page made later does not take the keyboard
    // focus for a request that came before it.
    int m_focus_seen;
    bool m_editor_queued = false;
    // Showing, hiding and sizing children can bring refresh() back through a resize event; the
    // flag turns such a nested call into nothing.
    bool m_refreshing = false;
};

Surface::Surface(Workspace& workspace, Page& page, QWidget* parent)
    : QWidget(parent), m_workspace(&workspace), m_page(page)
{
    setObjectName(QStringLiteral("canvas-surface"));
    // Move events are needed with no button held too, for the resize cursor and for the mouse
    // position kept in the canvas state.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    // Qt no longer clears the widget before painting, so each path through paintEvent() has to
    // cover the whole surface: with a plain fill when there is no board, otherwise with the lowest
    // layer and its background.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setMinimumSize(0, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_rest.setSingleShot(true);
    m_rest.setInterval(80);
    // The flag is cleared before the repaint is asked for: that frame then paints at the new zoom
    // what was shown scaled until now.
    connect(&m_rest, &QTimer::timeout, this, [this] {
        m_zooming = false;
        update();
    });
    m_under.set_ready(this, [this] { update(); });
    m_selected_arrows.set_ready(this, [this] { update(); });
    // The selection's arrows leave the layer under them in the frame that
    // selects them, so they show in that frame too.
    m_selected_arrows.set_first_picture_on_worker(false);
    m_ink.set_ready(this, [this] { update(); });
}

// Walks the cards from last to first, because they are painted first to last and the last one lies
// on top. The first box hit decides; a card beneath it is not tried, even when the upper one has
// no handle there. The pointer returned is into the board or its preview and holds until either
// changes.
std::pair<const Node*, bool> Surface::hit(QPointF local, bool editable) const
{
    const CanvasState& state = m_workspace->canvas;
    const Board& shown = state.preview ? *state.preview : state.board;
    const Camera& c = state.camera;
    for (auto it = shown.nodes.rbegin(); it != shown.nodes.rend(); ++it) {
        // World to surface is coordinate × zoom + offset: a card at x = 50 with zoom 2 and an
        // offset of 10 starts at 110.
        const QRectF box(it->x * c.zoom + c.x, it->y * c.zoom + c.y, it->width * c.zoom, it->height * c.zoom);
        if (!box.contains(local))
            continue;
        // The handle is 13 px at any zoom, the same square paint_card() draws. A box ending at
        // (200, 120) has it from (187, 107).
        const QRectF handle(box.right() - 13, box.bottom() - 13, 13, 13);
        return { &*it, shows_handle(state, *it, editable) && handle.contains(local) };
    }
    return { nullptr, false };
}

void Surface::refresh_cursor(QPointF local)
{
    if (!m_workspace)
        return;
    const CanvasState& state = m_workspace->canvas;
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (state.marquee || state.eraser)
        shape = Qt::CrossCursor;
    else if (hit(local, m_editable).second)
        shape = Qt::SizeFDiagCursor;
    // This runs on every mouse move, so the cursor is set only when its shape changes.
    if (cursor().shape() != shape)
        setCursor(shape);
}

// Offers the press to the resize handle, then to the card, then to the surface. A call that
// returns false has not taken it, and the next one gets its turn, so a press on a card can still
// end as one on the surface.
void Surface::press(QMouseEvent* event, int clicks)
{
    if (!m_workspace || event->button() != Qt::LeftButton)
        return;
    Workspace& w = *m_workspace;
    const Point p = window_point(event->position());
    const Modifiers mods = modifiers_of(event->modifiers());
    setFocus(Qt::MouseFocusReason);
    // Asked afresh instead of read from `m_editable`, which is as old as the last refresh.
    const auto [card, on_handle] = hit(event->position(), canvas_editable(w));
    if (card) {
        // Copied, because the calls below may change the board and leave `card` pointing at
        // nothing.
        const std::string id = card->id;
        if (on_handle && canvas_resize_press(w, id, p, mods))
            return;
        if (canvas_card_press(w, id, p, mods, clicks))
            return;
    }
    canvas_surface_press(w, p, mods);
}

void Surface::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_workspace)
        return;
    const Point p = window_point(event->position());
    // The position is kept twice: here for the page's next refresh, and in the canvas state for
    // code that knows no widget, such as the collaborators' loop.
    m_last = p;
    m_workspace->canvas.mouse = p;
    canvas_surface_move(*m_workspace, p, event->buttons().testFlag(Qt::LeftButton));
    // Comes after the move was handled, since that may have begun or ended something that decides
    // the cursor.
    refresh_cursor(event->position());
}

void Surface::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_workspace || event->button() != Qt::LeftButton)
        return;
    // While the button is held Qt sends the mouse events here even from outside the surface, so
    // the last argument tells whether the release fell within it.
    canvas_surface_release(*m_workspace, window_point(event->position()), rect().contains(event->position().toPoint()));
}

void Surface::wheelEvent(QWheelEvent* event)
{
    if (!m_workspace)
        return;
    // A touchpad usually reports pixels and a plain wheel angle steps; both are passed and
    // wheel_pixels() makes one distance of them.
    const Point delta = wheel_pixels(point_of(event->pixelDelta()), point_of(event->angleDelta()));
    const Modifiers modifiers = modifiers_of(event->modifiers());
    // Noted before canvas_wheel(), which may change it. A wheel turn that leaves the zoom alone
    // keeps the pictures sharp and does not start the rest timer.
    const float zoom = m_workspace->canvas.camera.zoom;
    if (canvas_wheel(*m_workspace, delta, window_point(event->position()), modifiers)) {
        if (m_workspace->canvas.camera.zoom != zoom) {
            m_zooming = true;
            m_rest.start();
        }
        event->accept();
    } else
        event->ignore();
}

void Surface::keyPressEvent(QKeyEvent* event)
{
    const std::string_view name = key_name(event->key());
    // A key without a name, or one canvas_key() does not take, goes to QWidget, which ignores it,
    // so that Qt offers it to the parent.
    if (m_workspace && !name.empty() && canvas_key(*m_workspace, name, modifiers_of(event->modifiers()))) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The cache is keyed by the name alone, so callers must use one font; paintEvent(), its one
// caller, uses 12 px throughout. The reference holds until the cache is emptied by a later call.
const Surface::PointerLabel& Surface::pointer_label(const std::string& name, const QFont& font)
{
    // Names come from other users: a bounded cache.
    if (m_pointer_labels.size() > 256)
        m_pointer_labels.clear();
    auto [it, added] = m_pointer_labels.try_emplace(name);
    if (added) {
        const QFontMetricsF metrics(font);
        // The label is at most 144 px wide with 4 px of padding at each side, which leaves 136 for
        // the text; a longer name ends in an ellipsis.
        const QString text = metrics.elidedText(qt(name), Qt::ElideRight, 144 - 8);
        // As plain text, markup inside a name is shown letter by letter and not interpreted.
        it->second.text.setTextFormat(Qt::PlainText);
        it->second.text.setText(text);
        it->second.text.prepare(QTransform(), font);
        it->second.width = metrics.horizontalAdvance(text);
    }
    return it->second;
}

// Returns the picture kept for the card's file, starting a decode when there is none or it has
// become too coarse. Null means that there is nothing to draw yet or at all, and look_of() then
// tells card_content() that no picture is at hand.
const QImage* Surface::picture(const Node& card, QSizeF size)
{
    const CanvasState& state = m_workspace->canvas;
    if (!card.image || !tavrik_core::canvas::valid_image(*card.image) || !state.key)
        return nullptr;
    const std::filesystem::path root = state.key->root;
    // Each folder on the way is checked, as a link in either place could lead out of the notebook
    // although the card's path looks harmless.
    if (!real_folder(root / ".tavrik") || !real_folder(root / ".tavrik" / "images"))
        return nullptr;
    const std::filesystem::path file = root / *card.image;
    std::error_code error;
    if (std::filesystem::symlink_status(file, error).type() != std::filesystem::file_type::regular)
        return nullptr;
    // In device pixels and at least 1 × 1, because a tiny zoom can round the size to zero. A space
    // of 200 × 150 at a ratio of 2 asks for 400 × 300.
    const QSize target = (size * devicePixelRatioF()).toSize().expandedTo(QSize(1, 1));
    const QString key = QString::fromStdString(file.string());
    Picture& picture = m_pictures[key];
    // Decoded again when drawn at more than twice the size it was made for.
    const bool stale = !picture.pending && !picture.failed
        && (picture.size.width() * 2 < target.width() || picture.size.height() * 2 < target.height());
    // Made for 200 px, a picture is kept up to a target of 400 and decoded again from 401. The old
    // image stays in place meanwhile and is drawn enlarged.
    if ((picture.image.isNull() && !picture.pending && !picture.failed) || stale) {
        // Set before the work starts, so the frames painted until it ends do not start it again.
        picture.pending = true;
        picture.size = target;
        auto* watcher = new QFutureWatcher<QImage>(this);
        QPointer<Surface> self(this);
        connect(watcher, &QFutureWatcher<QImage>::finished, this, [self, watcher, key] {
            watcher->deleteLater();
            if (!self)
                return;
            // Looked up by key once more: the table may have grown since, and the reference taken
            // when the work began would no longer hold.
            Picture& done = self->m_pictures[key];
            done.pending = false;
            done.image = watcher->result();
            done.failed = done.image.isNull();
            self->update();
        });
        // The worker gets its own copies of the path and the size. The result comes back through
        // the watcher on the UI thread, so the table is touched there alone.
        watcher->setFuture(QtConcurrent::run(&background::pool(), decode_picture, file, target));
    }
    if (picture.pending)
        m_complete = false;
    return picture.image.isNull() ? nullptr : &picture.image;
}

QTextDocument& Surface::rich_text(const Node& card, float width)
{
    RichText& entry = m_rich[card.id];
    // The width is in world units and so nearly independent of the zoom; a new text or a resized
    // card is what normally makes the document again.
    if (!entry.document || entry.text != card.text || entry.width != width) {
        entry.document = std::make_unique<InertDocument>();
        QFont font = this->font();
        font.setPixelSize(14);
        entry.document->setDefaultFont(font);
        // render_card() has already inset the content, so a margin of the document's own would pad
        // it twice.
        entry.document->setDocumentMargin(0);
        entry.document->setMarkdown(
            QString::fromStdString(card.text),
            QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML));
        entry.document->setTextWidth(width);
        entry.text = card.text;
        entry.width = width;
    }
    return *entry.document;
}

// Paints one card into its own image, with the card's corner at the origin, so the result can be
// reused wherever the card moves. Selection, lock and handle are left out: paint_card() adds them
// on top, and changing them costs no new image.
void Surface::render_card(QImage& image, const Node& card, QSizeF size, const CardContent& shown,
    const QImage* image_shown, const NodeColours& colours)
{
    const Camera& c = m_workspace->canvas.camera;
    const qreal ratio = devicePixelRatioF();
    // The image may be the one from an earlier rendering, reused because its size did not change.
    image.fill(Qt::transparent);
    // Drawn later at its own size, one image pixel to one device pixel.
    image.setDevicePixelRatio(ratio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(QPointF(0, 0), size);
    painter.setPen(QPen(colour(colours.border), 1));
    painter.setBrush(colour(colours.fill));
    // The half-pixel inset puts the 1 px border on pixel centres; on the edge itself it would be
    // spread over two pixels and half of it cut off.
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);

    QPainterPath clip;
    clip.addRoundedRect(box, 6, 6);
    painter.setClipPath(clip, Qt::IntersectClip);
    // The padding grows with the zoom while the border stays 1 px: at zoom 2 the content is inset
    // by 18 + 1 = 19.
    const float pad = 9 * c.zoom;
    const QRectF content = box.adjusted(pad + 1, pad + 1, -pad - 1, -pad - 1);
    const QColor text_colour = colour(colours.text);
    if (shown.kind == CardContent::Kind::Image) {
        // Fitted into the content box, proportions kept, centred.
        const QSizeF fitted = QSizeF(image_shown->size()).scaled(content.size(), Qt::KeepAspectRatio);
        // A picture of 400 × 200 in a content box of 100 × 100 is fitted to 100 × 50, with 25 px
        // free above and below. This branch needs `image_shown` to be set.
        const QRectF target(content.center().x() - fitted.width() / 2, content.center().y() - fitted.height() / 2,
            fitted.width(), fitted.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, *image_shown);
        return;
    }
    // Text is laid out at world size and drawn scaled, so it wraps alike at
    // every zoom.
    painter.translate(content.topLeft());
    painter.scale(c.zoom, c.zoom);
    // The content box taken back to world units: 380 px at zoom 2 are 190 units, and the 14 px
    // font is set within those.
    const QRectF world(0, 0, content.width() / c.zoom, content.height() / c.zoom);
    QFont font = this->font();
    font.setPixelSize(14);
    painter.setFont(font);
    painter.setPen(text_colour);
    if (shown.kind == CardContent::Kind::Markdown) {
        QTextDocument& document = rich_text(card, float(world.width()));
        QAbstractTextDocumentLayout::PaintContext context;
        // Gives text without a colour of its own the card's text colour; otherwise it would come
        // out in the palette's default.
        context.palette.setColor(QPalette::Text, text_colour);
        context.clip = world;
        document.documentLayout()->draw(&painter, context);
        return;
    }
    QString text;
    if (shown.kind == CardContent::Kind::Task)
        text = QString::fromUtf8(shown.done ? "☑" : "☐") + QStringLiteral("  ") + qt(shown.text);
    else if (shown.kind == CardContent::Kind::Placeholder)
        text = qt(locale::tr(shown.text));
    else
        text = qt(shown.text);
    if (shown.kind == CardContent::Kind::Placeholder)
        painter.setPen(colour(colours.text, 0.55f));
    painter.drawText(world, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
}

// Collects what a card shows and a key that changes with it. A card out of view or without area
// yields nothing, and it then costs neither an image nor a picture to decode. Asking for the look
// of a visible card with an image may start that decode.
std::optional<Surface::CardLook> Surface::look_of(const Node& card)
{
    Workspace& w = *m_workspace;
    const Camera& c = w.canvas.camera;
    CardLook look;
    look.box = QRectF(card.x * c.zoom + c.x, card.y * c.zoom + c.y, card.width * c.zoom, card.height * c.zoom);
    if (!look.box.intersects(QRectF(rect())) || look.box.width() <= 0 || look.box.height() <= 0)
        return std::nullopt;
    look.colours = node_colors(card, theme::kit().colours);
    const float pad = 9 * c.zoom;
    const QRectF content = look.box.adjusted(pad + 1, pad + 1, -pad - 1, -pad - 1);
    std::optional<ShownTask> task;
    // A task that is not in the workspace's list leaves `task` empty, and card_content() decides
    // what stands in its place.
    if (card.task_id)
        for (const TaskReference& listed : w.tasks)
            if (listed.id == *card.task_id) {
                task = ShownTask { listed.title, listed.completed };
                break;
            }
    if (card.image && content.width() > 0 && content.height() > 0)
        look.image = picture(card, content.size());
    look.shown = card_content(card, look.image != nullptr, task);

    // What the card's image shows, apart from the zoom.
    const NodeColours& colours = look.colours;
    const QRgb tones[3] = { colour(colours.fill).rgba(), colour(colours.text).rgba(), colour(colours.border).rgba() };
    // Each hash takes the one before as its seed, so the final value depends on every part. The
    // card's position is not among them, which is why a dragged card keeps its image.
    std::uint64_t key = hash_bytes(tones, sizeof tones);
    const float extent[2] = { card.width, card.height };
    key = hash_bytes(extent, sizeof extent, key);
    // Packs two facts into one number: the kind in the upper bits and the done mark in the lowest,
    // so kind 3 gives 6 when open and 7 when done.
    const int kind = int(look.shown.kind) * 2 + (look.shown.done ? 1 : 0);
    key = hash_bytes(&kind, sizeof kind, key);
    // A placeholder is hashed in its translated form, so a change of language makes its image
    // again.
    const std::string shown_text = look.shown.kind == CardContent::Kind::Placeholder
        ? std::string(locale::tr(look.shown.text))
        : look.shown.text;
    key = hash_bytes(shown_text.data(), shown_text.size(), key);
    if (look.image) {
        // Qt gives a newly decoded image a new key, so the card is painted again when a sharper
        // picture replaces the one before.
        const qint64 picture_key = look.image->cacheKey();
        key = hash_bytes(&picture_key, sizeof picture_key, key);
    }
    look.key = key;
    return look;
}

void Surface::render_into(CardImage& entry, const Node& card, const CardLook& look)
{
    const qreal ratio = devicePixelRatioF();
    // Rounded up so that the last part of a pixel is not cut: 100.5 px at a ratio of 1.5 are
    // 150.75 and take 151.
    const QSize device(int(std::ceil(look.box.width() * ratio)), int(std::ceil(look.box.height() * ratio)));
    if (entry.image.size() != device)
        entry.image = QImage(device, QImage::Format_ARGB32_Premultiplied);
    QElapsedTimer rendering;
    rendering.start();
    render_card(entry.image, card, look.box.size(), look.shown, look.image, look.colours);
    m_rendering_ns += rendering.nsecsElapsed();
    // The stamps are what paint_card() and render_left_cards() compare to tell whether the image
    // is up to date, so they are written for each rendering and must match what was drawn.
    entry.content = look.key;
    entry.zoom = m_workspace->canvas.camera.zoom;
    entry.ratio = ratio;
    entry.size = look.box.size();
}

// Starts from the first card on each call and skips those already done, so it needs no saved
// position and copes with a board that changed between two slices. Without a workspace it reports
// that it is done.
bool Surface::render_left_cards()
{
    if (!m_workspace)
        return true;
    const CanvasState& state = m_workspace->canvas;
    const Board& shown = state.preview ? *state.preview : state.board;
    const qreal ratio = devicePixelRatioF();
    m_rendering_ns = 0;
    for (const Node& card : shown.nodes) {
        const auto look = look_of(card);
        if (!look)
            continue;
        CardImage& entry = m_cards[card.id];
        if (entry.content == look->key && entry.zoom == state.camera.zoom && entry.ratio == ratio
            && !entry.image.isNull())
            continue;
        // Tested before a card is rendered, not after: each slice gets at least one card done, and
        // a single slow card may run past the 4 ms.
        if (m_rendering_ns > 4'000'000)
            return false;
        render_into(entry, card, *look);
    }
    return true;
}

void Surface::paint_card(QPainter& painter, const Node& card, bool editable, bool& budget_left)
{
    const CanvasState& state = m_workspace->canvas;
    const Camera& c = state.camera;
    const theme::Colours& kit = theme::kit().colours;
    const auto look = look_of(card);
    if (!look)
        return;
    const QRectF& box = look->box;
    const NodeColours& colours = look->colours;
    const std::uint64_t key = look->key;
    const bool selected = state.selection.count(card.id) == 1;

    const qreal ratio = devicePixelRatioF();
    CardImage& entry = m_cards[card.id];
    entry.frame = m_frame;
    // True when the image shows the right content at the right pixel ratio, whatever zoom it was
    // made for. An image with older content is not stretched, as it would show the wrong text.
    const bool same = m_caching && entry.content == key && entry.ratio == ratio && !entry.image.isNull();
    if (!(same && entry.zoom == c.zoom)) {
        // An image 200 px wide at a ratio of 2 covers 100 px; made at zoom 1 and shown at 1.5 it
        // is drawn 150 wide.
        if (same && (m_zooming || !budget_left)) {
            // The last zoom's image scaled until the wheel rests.
            painter.drawImage(
                QRectF(box.topLeft(), QSizeF(entry.image.size()) / ratio * qreal(c.zoom / entry.zoom)), entry.image);
            m_complete = false;
        } else if (budget_left || !m_caching) {
            // While time is left, the card is rendered now. The time is checked afterwards, so the
            // card that uses it up is still finished. With caching off there is no limit, as
            // nothing would be kept for a later slice.
            render_into(entry, card, *look);
            // Cards are painted within a slice of the frame, a smaller one
            // while the wheel zooms; the rest are painted between frames.
            if (m_caching && m_rendering_ns > (m_zooming ? 3'000'000 : 2'000'000))
                budget_left = false;
        } else {
            // No usable image and no time left: the bare box holds the card's place and colours
            // until a later slice.
            painter.save();
            painter.setPen(QPen(colour(colours.border), 1));
            painter.setBrush(colour(colours.fill));
            painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
            painter.restore();
            m_complete = false;
        }
    }
    // Draws an image that was up to date or has just been made. After the scaled drawing above the
    // zooms still differ, so the card is not drawn twice.
    if (entry.content == key && entry.zoom == c.zoom && entry.ratio == ratio)
        painter.drawImage(box.topLeft(), entry.image);

    if (selected) {
        painter.setPen(QPen(colour(kit.primary), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
    // The lock keeps its size on screen at any zoom, 4 px from the card's top right corner, and is
    // painted over the image.
    if (card.locked) {
        painter.save();
        QFont badge = this->font();
        badge.setPixelSize(12);
        painter.setFont(badge);
        painter.setPen(colour(colours.text));
        painter.drawText(QRectF(box.right() - 4 - 20, box.top() + 4, 20, 16), Qt::AlignRight | Qt::AlignTop,
            QString::fromUtf8("🔒"));
        painter.restore();
    }
    if (shows_handle(state, card, editable)) {
        // The same square as in hit(), with its upper left corner rounded. Both have to change
        // together, or the grip shown is not the one that reacts.
        QPainterPath handle;
        const QRectF h(box.right() - 13, box.bottom() - 13, 13, 13);
        handle.moveTo(h.topLeft() + QPointF(4, 0));
        handle.lineTo(h.topRight());
        handle.lineTo(h.bottomRight());
        handle.lineTo(h.bottomLeft());
        handle.lineTo(h.topLeft() + QPointF(0, 4));
        handle.quadTo(h.topLeft(), h.topLeft() + QPointF(4, 0));
        painter.fillPath(handle, colour(kit.primary));
    }
}

// Cards' images beyond this are dropped, those not drawn lately first.
constexpr std::size_t CARD_CACHE_LIMIT = 64u << 20;

// The limit is 64 MiB. A card of 1000 × 800 device pixels takes 4 bytes for each, 3.2 million in
// all, so about twenty of that size fit.
void Surface::trim_cards()
{
    std::size_t total = 0;
    for (const auto& [id, entry] : m_cards)
        total += std::size_t(entry.image.sizeInBytes());
    if (total <= CARD_CACHE_LIMIT)
        return;
    std::vector<std::pair<std::uint64_t, std::string>> order;
    // Cards painted in this frame are not candidates. When they alone exceed the limit the total
    // stays above it, as dropping them would mean painting them again in the next frame.
    for (const auto& [id, entry] : m_cards)
        if (entry.frame != m_frame)
            order.emplace_back(entry.frame, id);
    // Sorting by frame puts the cards seen longest ago first. The ids are copies, so erasing from
    // the map below does not disturb the list.
    std::sort(order.begin(), order.end());
    for (const auto& [frame, id] : order) {
        if (total <= CARD_CACHE_LIMIT)
            break;
        const auto it = m_cards.find(id);
        total -= std::size_t(it->second.image.sizeInBytes());
        m_cards.erase(it);
    }
}

void Surface::continue_cards()
{
    // Between frames, so that no turn of the event loop grows long; the
    // frame follows once every shown card is up to date.
    m_continue_queued = true;
    // A timer, not a posted call: input and the other timers get their turn
    // between two slices.
    QTimer::singleShot(1, Qt::PreciseTimer, this, [this] {
        // Cleared before anything else, so that the call at the end can queue the next slice.
        m_continue_queued = false;
        // While the zoom is still changing, images made now would soon be at the wrong size. The
        // rest timer asks for a frame later, and that frame starts the slices again if they are
        // needed.
        if (m_zooming)
            return;
        if (render_left_cards())
            update();
        else
            continue_cards();
    });
}

// Arrows that change layers from this many on are handed over on a worker.
constexpr std::size_t HANDOVER_FROM = 48;

// Called by paintEvent() when a selection moves many arrows between the layers. The layers are
// left alone until both pictures are ready, then get content and pictures in one go on the UI
// thread, so no frame shows an arrow twice or not at all.
void Surface::start_handover(ArrowLayers layers, const Camera& camera, QSize device, qreal ratio)
{
    m_handing_over = true;
    m_handover_split = layers.split;
    // Each handover takes the next number. A later one, or join_handover(), raises the counter,
    // and the older one finds another number when it ends.
    const int generation = ++*m_handover;
    std::shared_ptr<int> current = m_handover;
    auto* watcher = new QFutureWatcher<std::pair<QImage, QImage>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this,
        [this, watcher, current, generation, layers, camera, ratio] {
            watcher->deleteLater();
            // An outdated result is dropped before anything is touched; `m_pending_handover` may
            // already belong to a newer handover.
            if (*current != generation)
                return;
            m_pending_handover.reset();
            auto [under, selected] = watcher->result();
            const LayerRender under_render = arrows_render(layers.under);
            // The content is set before the picture is adopted, so the layer knows what the
            // picture shows and can paint it again itself when the camera moves on.
            m_under.set_content(
                arrow_items(layers.under->arrows), layers.under_style, [&] { return under_render; });
            m_under.adopt(std::move(under), camera, ratio);
            if (layers.selected->arrows.empty()) {
                m_selected_arrows.drop();
            } else {
                const LayerRender selected_render = arrows_render(layers.selected);
                m_selected_arrows.set_content(
                    arrow_items(layers.selected->arrows), layers.selected_style, [&] { return selected_render; });
                m_selected_arrows.adopt(std::move(selected), camera, ratio);
            }
            // Records what the layers hold from now on. The next frame compares its arrows with
            // this and finds no difference, so it does not start the same handover again.
            m_arrow_places = layers.places;
            m_arrow_split = layers.split;
            m_handing_over = false;
            update();
        });
    // All captures are copies, and the contents behind them are constant, so the worker shares
    // nothing that the UI thread changes. With no selected arrow the second image stays empty and
    // the layer is dropped at the end.
    auto pictures = QtConcurrent::run(&background::pool(), [layers, camera, device, ratio] {
        QImage under(device, QImage::Format_ARGB32_Premultiplied);
        arrows_render(layers.under)(under, under.rect(), camera, ratio);
        QImage selected;
        if (!layers.selected->arrows.empty()) {
            selected = QImage(device, QImage::Format_ARGB32_Premultiplied);
            arrows_render(layers.selected)(selected, selected.rect(), camera, ratio);
        }
        return std::pair { std::move(under), std::move(selected) };
    });
    // Kept so that a frame which cannot wait can join this very work. The copies of a QFuture
    // share one result, so the watcher and this record see the same pictures.
    m_pending_handover = PendingHandover { layers.under, layers.under_style, camera, device, ratio, pictures };
    watcher->setFuture(pictures);
}

void Surface::join_handover(const std::vector<std::pair<Point, Point>>& arrows, std::uint64_t style,
    const Camera& camera, QSize device, qreal ratio)
{
    // Outdates the watcher's callback, which would otherwise replace the layers' content with that
    // of an older frame later on.
    ++*m_handover;
    m_handing_over = false;
    const std::optional<PendingHandover> pending = std::exchange(m_pending_handover, std::nullopt);
    // A drag of the selection moves only the selection's arrows: the others
    // stay as the handover paints them.
    if (!pending || !(pending->camera == camera) || pending->device != device || pending->ratio != ratio
        || pending->under_style != style || pending->under->arrows != arrows)
        return;
    // A painting not begun yet is run here by the wait.
    QFuture<std::pair<QImage, QImage>> pictures = pending->pictures;
    // Holds up the UI thread for what is left of the painting. The checks above let that happen
    // only when the picture fits this frame exactly: same camera, size, ratio, style and arrows.
    pictures.waitForFinished();
    const LayerRender render = arrows_render(pending->under);
    m_under.set_content(arrow_items(arrows), style, [&] { return render; });
    // Only the picture under the selection is taken. The selected arrows have moved in the
    // meantime, so the caller gives their layer new content itself.
    m_under.adopt(pictures.result().first, camera, ratio);
}

// Counts pixels alone: the layers, the card images and the decoded pictures. Laid out Markdown and
// pointer labels are not included.
std::size_t Surface::cache_bytes() const
{
    std::size_t total = m_under.bytes() + m_selected_arrows.bytes() + m_ink.bytes();
    for (const auto& [id, entry] : m_cards)
        total += std::size_t(entry.image.sizeInBytes());
    for (const Picture& picture : m_pictures)
        total += std::size_t(picture.image.sizeInBytes());
    return total;
}

// Paints one frame from the board or its preview and decides how much of it may be redone now.
// Steps that show something scaled, late or missing clear `m_complete`, and the end of the method
// arranges for the remaining cards.
void Surface::paintEvent(QPaintEvent*)
{
    m_paint_clock.start();
    m_rendering_ns = 0;
    ++m_frame;
    m_complete = true;
    QPainter painter(this);
    const theme::Colours& kit = theme::kit().colours;
    const QColor background = colour(kit.background);
    // The surface is opaque to Qt, so even a frame with nothing to show has to be filled.
    if (!m_workspace || m_workspace->canvas.invalid) {
        painter.fillRect(rect(), background);
        return;
    }
    Workspace& w = *m_workspace;
    const CanvasState& state = w.canvas;
    const Board& shown = state.preview ? *state.preview : state.board;
    const Camera& c = state.camera;
    const bool editable = m_editable;
    const qreal ratio = devicePixelRatioF();

    // With caching off each layer is made and painted afresh for this frame
    // alone; the cached ones are kept as they were for the frames after.
    std::optional<std::array<Layer, 3>> uncached;
    if (!m_caching)
        uncached.emplace();
    // From here on the code works on these names and need not know whether they are the kept
    // layers or those of this frame.
    Layer& under = uncached ? (*uncached)[0] : m_under;
    Layer& selected_layer = uncached ? (*uncached)[1] : m_selected_arrows;
    Layer& ink = uncached ? (*uncached)[2] : m_ink;

    // Grid and arrows, through one id → card map.
    std::unordered_map<std::string_view, const Node*> cards;
    // The keys are views into the cards' ids, so the map is good for this frame only, while the
    // board stays as it is. Of two cards with the same id the first is used.
    cards.reserve(shown.nodes.size());
    for (const Node& node : shown.nodes)
        cards.emplace(node.id, &node);
    std::vector<std::pair<Point, Point>> arrows;
    std::vector<std::pair<Point, Point>> selected_arrows;
    std::vector<bool> split;
    arrows.reserve(shown.edges.size());
    split.reserve(shown.edges.size());
    const QColor dot = colour(kit.muted_foreground, 0.27f);
    const QColor arrow = colour(kit.foreground, 0.66f);
    const QRgb tones[3] = { background.rgba(), dot.rgba(), arrow.rgba() };
    std::uint64_t places = hash_bytes(tones, sizeof tones);
    for (const auto& edge : shown.edges) {
        const auto a = cards.find(edge.from);
        const auto b = cards.find(edge.to);
        // An arrow that lacks one of its cards is left out of the lists, the split and the hash
        // alike, so that these keep describing the same arrows.
        if (a == cards.end() || b == cards.end())
            continue;
        const Segment s = arrow_ends(*a->second, *b->second);
        // One selected end is enough, because dragging that card moves the arrow.
        const bool selected = state.selection.contains(edge.from) || state.selection.contains(edge.to);
        (selected ? selected_arrows : arrows).emplace_back(s.from, s.to);
        split.push_back(selected);
        // The ends are in world coordinates, so scrolling and zooming leave the hash as it is,
        // while moving a card with an arrow changes it.
        const float ends[4] = { s.from.x, s.from.y, s.to.x, s.to.y };
        places = hash_bytes(ends, sizeof ends, places);
    }
    // Moves the list out and leaves it empty, so it may run once a frame and after anything else
    // that reads the arrows. Below, arrow_items() is evaluated before set_content() can call this.
    const auto under_content = [&] {
        auto content = std::make_shared<ArrowsContent>();
        content->background = background;
        content->dot = dot;
        content->arrow = arrow;
        content->arrows = std::move(arrows);
        return content;
    };
    // Transparent and without a grid, since this layer lies over the other and must let it show.
    const auto selected_content = [&] {
        auto content = std::make_shared<ArrowsContent>();
        content->background = Qt::transparent;
        content->arrow = arrow;
        content->arrows = std::move(selected_arrows);
        content->grid = false;
        return content;
    };
    std::size_t switched = 0;
    // Switched arrows are counted when all places and colours are as last recorded, which means
    // that nothing but the selection changed. Selecting all on a board of 60 arrows switches 60; a
    // dragged card changes `places` and takes the ordinary way.
    const bool same_places = m_caching && places == m_arrow_places && split.size() == m_arrow_split.size();
    for (std::size_t i = 0; same_places && i < split.size(); ++i)
        switched += split[i] != m_arrow_split[i] ? 1 : 0;
    if (m_caching && m_zooming && m_under.has_content()) {
        // A zoom only scales the pictures as they are; new content given
        // to one layer alone now would show its arrows twice, or not at
        // all, beside the other's scaled picture. It goes in, or is handed
        // over, once the wheel rests.
        if (places != m_arrow_places || split != m_arrow_split)
            m_complete = false;
    } else if (same_places && switched > HANDOVER_FROM && !m_zooming) {
        // The layers keep their content meanwhile.
        if (!m_handing_over || m_handover_split != split) {
            // Reached for a selection that is not being painted yet. Frames painted while the
            // worker is busy with this same split start nothing new.
            const QSize device(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
            start_handover({ under_content(), selected_content(), hash_bytes(tones, sizeof tones), arrow.rgba(),
                               places, split },
                c, device, ratio);
        }
        m_complete = false;
    } else {
        if (m_caching) {
            // The usual case is a drag that begins while the handover still runs: the arrows under
            // the selection are then taken from the worker, and what follows finds them in place.
            if (m_handing_over)
                join_handover(arrows, hash_bytes(tones, sizeof tones), c,
                    QSize(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio))), ratio);
            // Recorded for the kept layers alone. A frame without caching must not touch this, or
            // the layers would later pass for up to date.
            m_arrow_places = places;
            m_arrow_split = split;
        }
        // The hash of the three colours serves as the style, so a theme change renews the picture
        // even when no arrow moved.
        under.set_content(arrow_items(arrows), hash_bytes(tones, sizeof tones),
            [&] { return arrows_render(under_content()); });
        if (selected_arrows.empty())
            selected_layer.drop();
        else
            selected_layer.set_content(
                arrow_items(selected_arrows), arrow.rgba(), [&] { return arrows_render(selected_content()); });
    }
    if (!under.draw(painter, c, size(), ratio, m_zooming, m_caching, background))
        m_complete = false;
    // Asks what the kept layers hold, not what this frame wants: during a handover the old split
    // still applies, and the old selection's arrows have to be drawn from here.
    if (std::find(m_arrow_split.begin(), m_arrow_split.end(), true) != m_arrow_split.end() || !m_caching) {
        if (!selected_layer.draw(painter, c, size(), ratio, m_zooming, m_caching))
            m_complete = false;
    }

    painter.setRenderHint(QPainter::Antialiasing);
    bool budget_left = true;
    // In board order, so later cards cover earlier ones; hit() relies on the same order. The time
    // budget is shared, so the cards at the front of the list are served first.
    for (const Node& node : shown.nodes)
        paint_card(painter, node, editable, budget_left);
    // Comes after the cards, whose frame numbers now tell the images in use from the old ones.
    trim_cards();

    if (state.presence && !state.presence->pointers.empty()) {
        QFont font = this->font();
        font.setPixelSize(12);
        painter.setFont(font);
        const qreal label_height = QFontMetricsF(font).height() + 2;
        // A mark reaches right and down from its point, so a point a little outside at the left or
        // top can still have a visible label. The label ends at most 12 + 144 = 156 px to the
        // right, hence the 160.
        const QRectF visible_area = QRectF(rect()).adjusted(-160, -label_height, 0, 0);
        for (const CanvasPointer& pointer : state.presence->pointers) {
            const Point at = c.screen(pointer.point);
            // A coordinate beyond float range arrives as infinity: kept in
            // the list, never drawn.
            if (!std::isfinite(at.x) || !std::isfinite(at.y) || !visible_area.contains(QPointF(at.x, at.y)))
                continue;
            const PointerLabel& name = pointer_label(pointer.name, font);
            painter.setPen(Qt::NoPen);
            // The colour follows the user and not the pointer, so two pointers of one person look
            // alike.
            painter.setBrush(hex(pointer_colour(pointer.user_id)));
            painter.drawEllipse(QRectF(at.x, at.y + 4, 8, 8));
            // The dot takes 8 px and another 4 separate it from the label, whose text is padded by
            // 4 at each side.
            const QRectF label(at.x + 12, at.y, name.width + 8, label_height);
            painter.drawRoundedRect(label, 6, 6);
            painter.setPen(Qt::white);
            painter.drawStaticText(QPointF(label.x() + 4, label.y() + 1), name.text);
        }
    }

    // Ink: the committed strokes' layer, then the one being drawn.
    // Strokes are made whole and never changed in place: the same vector
    // with the same count and ends holds the same ink, so the items are
    // made again only when those differ.
    const StrokesSeen seen { shown.strokes.data(), shown.strokes.size(), strokes_fingerprint(shown.strokes) };
    if (!m_caching || !(seen == m_strokes_seen)) {
        if (m_caching)
            m_strokes_seen = seen;
        std::vector<QRectF> bounds;
        // ink_items() fills `bounds` while the arguments are evaluated; the function given last
        // runs inside set_content() and moves them into the content. Strokes are copied there, so
        // the layer does not depend on the board staying alive.
        ink.set_content(ink_items(shown.strokes, &bounds), 0, [&] {
            auto content = std::make_shared<InkContent>();
            content->strokes = shown.strokes;
            content->bounds = std::move(bounds);
            return ink_render(std::move(content));
        });
    }
    if (!ink.draw(painter, c, size(), ratio, m_zooming, m_caching))
        m_complete = false;
    if (state.stroke && !state.stroke->points.empty()) {
        const CanvasStroke& stroke = *state.stroke;
        // The stroke being drawn changes with each move, so it is painted directly in every frame
        // and does not touch the layer of finished ink.
        const float width = ink_width(stroke.brush, c.zoom);
        // Starting from the infinities lets the first point set all four sides without a special
        // case.
        float left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
        for (const Point& point : stroke.points) {
            const Point p = c.screen(point);
            left = std::min(left, p.x);
            right = std::max(right, p.x);
            top = std::min(top, p.y);
            bottom = std::max(bottom, p.y);
        }
        // Widened by the ink's width and more, since the points mark the middle of the line. A
        // stroke of a single point has no extent of its own and still gets an area to be drawn in.
        const QRectF reach = QRectF(left, top, right - left, bottom - top).adjusted(-width - 1, -width - 1, 2 * width + 1,
            2 * width + 1);
        const QRect surface(QPoint(0, 0), (QSizeF(size()) * ratio).toSize());
        // Cut to the surface while still in floating point: a stroke reaching far outside could
        // exceed the range of whole-number coordinates. The scratch image below is thus no larger
        // than the surface.
        const QRect device
            = (QRectF(reach.x() * ratio, reach.y() * ratio, reach.width() * ratio, reach.height() * ratio)
                  & QRectF(surface))
                  .toAlignedRect()
            & surface;
        if (!device.isEmpty()) {
            QImage scratch(device.size(), QImage::Format_ARGB32_Premultiplied);
            scratch.fill(Qt::transparent);
            // The image covers just a part of the surface, so the stroke is told where its corner
            // lies in device pixels.
            fill_stroke(scratch, scratch.rect(), stroke.points, stroke.brush, stroke.color, c, ratio, device.topLeft());
            painter.drawImage(QRectF(device.x() / ratio, device.y() / ratio, device.width() / ratio,
                                  device.height() / ratio),
                scratch);
        }
    }

    // Drawn in surface pixels as it comes, without the camera.
    if (const auto marquee = state.marquee_rect()) {
        const Rect& r = marquee->first;
        painter.setPen(QPen(colour(kit.primary), 1));
        painter.setBrush(colour(kit.primary, 0.13f));
        painter.drawRect(QRectF(r.x, r.y, r.width, r.height));
    }

    if (const auto hint = canvas_hint(state, shown, editable)) {
        QFont font = this->font();
        font.setPixelSize(14);
        painter.setFont(font);
        painter.setPen(colour(kit.muted_foreground));
        const QFontMetricsF metrics(font);
        // drawText takes the baseline, so the descent is taken off as well to leave 12 px free
        // below the letters.
        painter.drawText(QPointF(12, height() - 12 - metrics.descent()), qt(locale::tr(*hint)));
    }

    // Cards left for a later slice are painted in the next frame; the
    // layers' workers and the resting wheel ask for theirs themselves.
    if (!m_complete && !budget_left && !m_zooming && !m_continue_queued)
        continue_cards();
}

// All parts are made once and kept; refresh() then chooses between message, loading text and
// surface by hiding the others. The labels show plain text, and the stretch factors let whichever
// large part is visible fill the page.
Page::Page(Workspace& workspace, bool uncovered, QWidget* parent)
    : QWidget(parent), m_workspace(&workspace), m_uncovered(uncovered), m_focus_seen(workspace.canvas_focus)
{
    setObjectName(QStringLiteral("canvas-page"));
    setMinimumWidth(0);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_message = new QLabel(qt(locale::tr("Nie można odczytać tego pliku Canvas. Sprawdź format lub wersję pliku.")));
    m_message->setObjectName(QStringLiteral("canvas-unreadable"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    column->addWidget(m_message, 1);
    m_loading = new QLabel(qt(locale::tr("Wczytywanie…")));
    m_loading->setObjectName(QStringLiteral("canvas-loading"));
    m_loading->setAlignment(Qt::AlignCenter);
    m_loading->setTextFormat(Qt::PlainText);
    column->addWidget(m_loading, 1);
    m_banner = new QLabel(qt(locale::tr("Canvas jest tylko do odczytu.")));
    m_banner->setObjectName(QStringLiteral("canvas-read-only"));
    m_banner->setContentsMargins(12, 4, 12, 4);
    m_banner->setTextFormat(Qt::PlainText);
    column->addWidget(m_banner, 0);
    m_surface = new Surface(workspace, *this, this);
    column->addWidget(m_surface, 1);

    // The panels are children of the surface and in no layout: they float over the drawing, and
    // place_column() positions them.
    m_toolbar = new Panel(QStringLiteral("canvas-tools"), m_surface);
    m_options = new Panel(QStringLiteral("canvas-options"), m_surface);
    m_arrangement = new Panel(QStringLiteral("canvas-arrangement-tools"), m_surface);
    m_options->hide();
    m_arrangement->hide();
    build_toolbar();
    build_options();
    build_arrangement();

    // Many changes can come in one turn of the event loop; the flag folds them into a single
    // refresh in the next turn. It is shared with the timer's function and cleared before the
    // refresh, so a change made during that refresh is not lost.
    auto posted = std::make_shared<bool>(false);
    QPointer<Page> self(this);
    connect(&workspace, &Workspace::changed, this, [self, posted] {
        if (*posted)
            return;
        *posted = true;
        QTimer::singleShot(0, self, [self, posted] {
            *posted = false;
            if (self)
                self->refresh();
        });
    });
    connect(&theme::Theme::global(), &theme::Theme::changed, this, [self] {
        if (self)
            self->refresh();
    });
    refresh();
}

void Page::build_toolbar()
{
    CanvasState& state = m_workspace->canvas;
    // Makes one widget set per item. refresh_toolbar() later matches items and widgets by index,
    // so the list's order and kinds must not depend on the state or on whether the canvas may
    // change.
    for (const ToolbarItem& item : toolbar_items(state, false)) {
        ToolWidget tool;
        if (item.separator()) {
            tool.separator = new QWidget;
            tool.separator->setObjectName(QStringLiteral("canvas-tools-separator"));
            tool.separator->setAttribute(Qt::WA_StyledBackground, true);
            // A line of 1 px between two transparent borders of 4, which refresh_toolbar() sets in
            // the style sheet.
            tool.separator->setFixedSize(1 + 8, 18);
            m_toolbar->add(tool.separator);
        } else if (!item.readout.empty()) {
            tool.label = new QLabel;
            tool.label->setObjectName(QStringLiteral("canvas-zoom-readout"));
            tool.label->setTextFormat(Qt::PlainText);
            tool.label->setAlignment(Qt::AlignCenter);
            // Keeps the column from shifting when the readout gets a digit more or less.
            tool.label->setMinimumWidth(40);
            m_toolbar->add(tool.label);
        } else {
            const ToolButton& b = item.button;
            QPushButton* button = components::button::action(components::ElementId(b.id));
            components::button::set_variant(button, components::button::Variant::Ghost);
            button->setFocusPolicy(Qt::NoFocus);
            auto* inner = new QHBoxLayout(button);
            inner->setContentsMargins(0, 0, 0, 0);
            tool.label = new QLabel(button);
            // Without this the label covering the button would take the clicks itself.
            tool.label->setAttribute(Qt::WA_TransparentForMouseEvents, true);
            tool.label->setAlignment(Qt::AlignCenter);
            inner->addWidget(tool.label, 0, Qt::AlignCenter);
            if (b.id == "canvas-zoom-out" || b.id == "canvas-zoom-in") {
                button->setMinimumSize(28, 28);
                button->setFixedHeight(28);
                button->setStyleSheet(QStringLiteral("padding-left: 7px; padding-right: 7px;"));
            } else {
                button->setFixedSize(28, 28);
            }
            // A copy for the click handler, as the items exist only while this loop runs.
            const std::string id(b.id);
            QPointer<Workspace> target(m_workspace);
            connect(button, &QPushButton::clicked, this, [this, target, id] {
                if (target)
                    run_canvas_tool(*target, *window(), id);
            });
            tool.button = button;
            m_toolbar->add(button);
        }
        m_tools.push_back(std::move(tool));
    }
}

// Style sheets and pictures are set only when they change: setting one
// again polishes the widget again on every refresh.
void set_sheet(QWidget* widget, const QString& sheet)
{
    if (widget->styleSheet() != sheet)
        widget->setStyleSheet(sheet);
}

QPushButton* Page::panel_button(Panel* panel, const components::ElementId& id, std::function<void(Workspace&)> command)
{
    QPushButton* button = components::button::action(id);
    components::button::set_variant(button, components::button::Variant::Ghost);
    // The surface keeps the keyboard focus through a click.
    button->setFocusPolicy(Qt::NoFocus);
    // The button can still be clicked after the workspace is gone; the command is then skipped.
    QPointer<Workspace> target(m_workspace);
    connect(button, &QPushButton::clicked, this, [target, command = std::move(command)] {
        if (target)
            command(*target);
    });
    panel->add(button);
    return button;
}

void Page::build_options()
{
    // The tables' texts are read through named rows (the source-text check
    // looks only for constants of this file).
    for (std::size_t i = 0; i < BRUSHES.size(); ++i) {
        const BrushChoice& choice = BRUSHES[i];
        // The command captures a copy of the value, not the loop's reference or index, so it
        // stands on its own once the loop is over.
        const Brush brush = choice.brush;
        m_brushes[i] = panel_button(m_options, choice.text, [brush](Workspace& w) { choose_canvas_brush(w, brush); });
        m_brushes[i]->setText(qt(locale::tr(choice.text)));
    }
    m_eraser = panel_button(m_options, "canvas-eraser", choose_canvas_eraser);
    m_eraser->setText(qt(locale::tr("Gumka")));
    for (std::size_t i = 0; i < FORMATS.size(); ++i) {
        const FormatChoice& format = FORMATS[i];
        const std::string command(format.command);
        m_formats[i]
            = panel_button(m_options, format.glyph, [command](Workspace& w) { format_canvas_text(w, command); });
        m_formats[i]->setText(qt(format.glyph));
        m_formats[i]->setToolTip(qt(locale::tr(format.tooltip)));
    }
    // Each glyph shows what it does to the text.
    m_formats[0]->setStyleSheet(QStringLiteral("font-weight: 700;"));
    // These indices follow the rows of FORMATS, with the bold one at 0. A row inserted or moved in
    // that table needs the same change here.
    m_formats[1]->setStyleSheet(QStringLiteral("font-style: italic;"));
    m_formats[2]->setStyleSheet(QStringLiteral("text-decoration: line-through;"));
    m_formats[3]->setStyleSheet(QStringLiteral("font-family: monospace;"));
    m_done = panel_button(m_options, "canvas-done-text", finish_canvas_text);
    m_done->setText(qt(locale::tr("Gotowe")));
    for (std::size_t i = 0; i < SWATCHES.size(); ++i) {
        const Swatch& colour_row = SWATCHES[i];
        // The swatch's index is both part of its element id and what the click hands on, so the
        // order of SWATCHES is the meaning of the button.
        QPushButton* swatch = panel_button(m_options, components::ElementId("canvas-palette", i),
            [i](Workspace& w) { choose_canvas_swatch(w, i); });
        swatch->setFixedSize(28, 28);
        swatch->setStyleSheet(QStringLiteral("padding-left: 0; padding-right: 0;"));
        swatch->setToolTip(qt(locale::tr(colour_row.name)));
        auto* inner = new QHBoxLayout(swatch);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->addWidget(new Dot(hex(card_colour(colour_row.color)), swatch), 0, Qt::AlignCenter);
    }
}

void Page::build_arrangement()
{
    QPushButton* all = panel_button(m_arrangement, "canvas-select-all", select_all_canvas);
    all->setText(qt(locale::tr("Zaznacz wszystko")));
    for (std::size_t i = 0; i < ARRANGEMENTS.size(); ++i) {
        const ArrangementChoice& command = ARRANGEMENTS[i];
        const Arrangement arrangement = command.arrangement;
        // The index in the id matches the one refresh_panels() uses to enable the button.
        m_arrangements[i] = panel_button(m_arrangement, components::ElementId("canvas-arrangement", i),
            [arrangement](Workspace& w) { arrange_canvas(w, arrangement); });
        m_arrangements[i]->setText(qt(locale::tr(command.text)));
    }
}

void Page::refresh_panels(bool editable)
{
    const CanvasState& state = m_workspace->canvas;
    // A hidden panel is skipped. That leaves nothing stale, because refresh() sets the panels'
    // visibility before it calls this.
    if (!m_options->isHidden()) {
        // The options bar serves two modes with one set of buttons: brushes and eraser while
        // drawing, text formats otherwise. The colour swatches stay in both.
        const bool drawing = options_drawing(state);
        for (QPushButton* brush : m_brushes)
            brush->setVisible(drawing);
        m_eraser->setVisible(drawing);
        components::button::set_selected(m_eraser, state.eraser);
        for (QPushButton* format : m_formats)
            format->setVisible(!drawing);
        m_done->setVisible(!drawing && options_done_shown(state));
    }
    if (!m_arrangement->isHidden()) {
        // Judged by the committed board, not by the preview of a gesture under way.
        const auto enabled = arrangement_enabled(arrangement_facts(state.board, state.selection), editable);
        for (std::size_t i = 0; i < m_arrangements.size(); ++i)
            m_arrangements[i]->setEnabled(enabled[i]);
    }
}

void Page::refresh_toolbar(bool editable)
{
    const theme::Colours& kit = theme::kit().colours;
    auto items = toolbar_items(m_workspace->canvas, editable);
    const qreal ratio = devicePixelRatioF();
    // One string of all that shapes the toolbar besides its items: the theme's colours, the pixel
    // ratio and one translated word, which stands in for the language.
    const QString look = colour(kit.foreground).name(QColor::HexArgb) + colour(kit.muted_foreground).name(QColor::HexArgb)
        + colour(kit.border).name(QColor::HexArgb) + colour(kit.secondary).name(QColor::HexArgb)
        + QString::number(ratio) + qt(locale::tr("Karteczka"));
    if (look == m_shown_look && items == m_shown_items)
        return;
    m_shown_look = look;
    m_shown_items = items;
    QFont glyph_font = font();
    glyph_font.setPixelSize(16);
    // Item i belongs to the widgets at i from build_toolbar(); the second bound guards against a
    // list longer than what was built.
    for (std::size_t i = 0; i < items.size() && i < m_tools.size(); ++i) {
        const ToolButton& b = items[i].button;
        ToolWidget& tool = m_tools[i];
        if (tool.separator) {
            set_sheet(tool.separator, QStringLiteral("background: transparent; border-left: 4px solid transparent;"
                                                         "border-right: 4px solid transparent; background-clip: content;"
                                                         "background-color: %1;")
                    .arg(colour(kit.border).name(QColor::HexArgb)));
            continue;
        }
        const QColor ink = b.muted ? colour(kit.muted_foreground) : colour(kit.foreground);
        if (!tool.button) {
            const QString readout = QString::fromStdString(items[i].readout);
            if (tool.label->text() != readout)
                tool.label->setText(readout);
            if (tool.label->font().pixelSize() != 14) {
                QFont f = font();
                f.setPixelSize(14);
                tool.label->setFont(f);
            }
            set_sheet(tool.label, QStringLiteral("color: %1;").arg(colour(kit.muted_foreground).name()));
            continue;
        }
        tool.button->setEnabled(b.enabled);
        components::button::set_selected(tool.button, b.pressed);
        tool.button->setToolTip(b.label.empty() ? QString() : qt(locale::tr(b.label)));
        // A button has its own look as well, since most refreshes change the state of one or two:
        // its picture or glyph is set again only when symbol, colour or ratio differ.
        const QString look = (b.icon.empty() ? qt(locale::tr(b.glyph)) : QString::fromUtf8(b.icon))
            + ink.name(QColor::HexArgb) + QString::number(ratio);
        if (!b.icon.empty()) {
            if (tool.look != look)
                tool.label->setPixmap(icons::icon_pixmap(b.icon, 16, ink, ratio));
        } else if (tool.look != look) {
            tool.label->setFont(glyph_font);
            tool.label->setText(qt(locale::tr(b.glyph)));
            set_sheet(tool.label, QStringLiteral("color: %1;").arg(ink.name(QColor::HexArgb)));
        }
        tool.look = look;
    }
    // The "#name" selector keeps background and border on the panel itself; a sheet without it
    // would also apply to the children.
    for (Panel* panel : { m_toolbar, m_options, m_arrangement })
        set_sheet(panel, QStringLiteral("#%1 { background-color: %2; border: 1px solid %3;"
                                        " border-radius: 11px; }")
                .arg(panel->objectName(), colour(kit.secondary).name(QColor::HexArgb),
                    colour(kit.border).name(QColor::HexArgb)));
}

// Stacks the visible panels from 14 px below the surface's top, each centred and 4 px under the
// one before: below a toolbar 36 px high the next starts at 54. It then writes the places back for
// the canvas operations.
void Page::place_column()
{
    // Leaves 12 px free at each side, but does not go below 40, so that a very narrow surface
    // still gets rows one button wide.
    const int limit = std::max(m_surface->width() - 24, 40);
    m_toolbar->arrange(limit);
    const int top = 14;
    int y = top;
    QRect column;
    for (Panel* panel : { m_toolbar, m_options, m_arrangement }) {
        if (panel->isHidden())
            continue;
        // The toolbar was arranged above already; the other panels are arranged here, when they
        // are visible.
        if (panel != m_toolbar)
            panel->arrange(limit);
        const QSize size = panel->size();
        const QRect place((m_surface->width() - size.width()) / 2, y, size.width(), size.height());
        panel->setGeometry(place);
        // Grows to the smallest rectangle around all visible panels; uniting with the empty start
        // value gives the first panel's place.
        column = column.united(place);
        y += size.height() + 4;
    }
    CanvasState& state = m_workspace->canvas;
    const QPoint surface_origin = m_surface->mapTo(window(), QPoint(0, 0));
    // In window coordinates, like the points Surface passes on, so the canvas operations can
    // compare the two directly.
    state.viewport = { float(surface_origin.x()), float(surface_origin.y()), float(m_surface->width()),
        float(m_surface->height()) };
    state.toolbar_bounds = { float(surface_origin.x() + column.x()), float(surface_origin.y() + column.y()),
        float(column.width()), float(column.height()) };
}

void Page::place_editor()
{
    // Cleared before the early returns, so that a run that places nothing does not block later
    // ones.
    m_editor_queued = false;
    Workspace* w = m_workspace;
    if (!w)
        return;
    CanvasState& state = w->canvas;
    if (!state.editing)
        return;
    // While something covers the page no card is looked up, and the editor is hidden below just as
    // for a card that is gone.
    const Node* card = m_uncovered ? find_card(state.board, state.editing->id) : nullptr;
    std::optional<Rect> area;
    if (card) {
        const Camera& c = state.camera;
        // The card's box in window coordinates, 4 px smaller on each side so that its border stays
        // visible around the editor: a card 100 wide at zoom 2 gives 200 − 8 = 192.
        const Rect inner { state.viewport.x + card->x * c.zoom + c.x + 4, state.viewport.y + card->y * c.zoom + c.y + 4,
            card->width * c.zoom - 8, card->height * c.zoom - 8 };
        area = editor_area(inner, state.viewport, state.toolbar_bounds);
    }
    // editor_area() can also leave nothing, and the editor is then hidden rather than placed.
    if (area)
        web_editor::place_canvas_editor(*w, { area->x, area->y, area->width, area->height }, *window());
    else
        web_editor::hide_canvas_editor(*w);
}

// Brings the whole page in line with the workspace. The order matters: the frame is prepared
// before the state is read, and panels and buttons are shown or hidden before place_column(),
// which leaves hidden ones out of its rows.
void Page::refresh()
{
    Workspace* w = m_workspace;
    if (!w || m_refreshing)
        return;
    m_refreshing = true;
    prepare_canvas_frame(*w, m_uncovered, m_surface->last_point());
    CanvasState& state = w->canvas;
    const bool editable = canvas_editable(*w);
    m_surface->set_editable(editable);
    const theme::Colours& kit = theme::kit().colours;
    const QString muted = QStringLiteral("color: %1; font-size: 14px;").arg(colour(kit.muted_foreground).name());
    set_sheet(m_message, muted);
    set_sheet(m_loading, muted);
    set_sheet(m_banner, muted);
    m_message->setVisible(state.invalid);
    // A long text is decoded off the UI thread; the board follows it.
    m_loading->setVisible(canvas_loading(*w));
    m_surface->setVisible(!state.invalid && !canvas_loading(*w));
    m_banner->setVisible(!state.invalid && w->session && !w->session->writable());
    if (!state.invalid) {
        refresh_toolbar(editable);
        m_options->setVisible(options_shown(state, editable));
        m_arrangement->setVisible(state.arrange_panel);
        refresh_panels(editable);
        place_column();
        // The workspace asks for the focus by changing this number; comparing it with the last one
        // seen grants each request once instead of in every refresh.
        if (w->canvas_focus != m_focus_seen) {
            m_focus_seen = w->canvas_focus;
            m_surface->setFocus(Qt::OtherFocusReason);
        }
        m_surface->update();
    }
    // After the layout pass, never from painting.
    if (state.editing && !m_editor_queued) {
        m_editor_queued = true;
        // Runs in a later turn of the event loop, and not at all if the page is destroyed first.
        QTimer::singleShot(0, this, [this] { place_editor(); });
    }
    // There is no return between setting the flag and this line; one added there would stop all
    // later refreshes.
    m_refreshing = false;
}

} // namespace

// With a parent, Qt deletes the page along with it; without one it belongs to the caller.
QWidget* canvas_view(Workspace& workspace, bool uncovered, QWidget* parent)
{
    return new Page(workspace, uncovered, parent);
}

void set_canvas_caching(QWidget* view, bool on)
{
    // Surface declares no meta-object of its own, so the search tells it from other widgets by the
    // object name. A null view, or one without a surface, is left alone.
    if (auto* surface = view ? view->findChild<Surface*>(QStringLiteral("canvas-surface")) : nullptr)
        surface->set_caching(on);
}

CanvasCaches canvas_caches(QWidget* view)
{
    // For a view without a surface the default comes back: no bytes and complete.
    if (auto* surface = view ? view->findChild<Surface*>(QStringLiteral("canvas-surface")) : nullptr)
        return { surface->cache_bytes(), surface->complete() };
    return {};
}

void apply_canvas_view(QWidget* view, bool uncovered)
{
    // The cast gives null for a null view and for any widget not made by canvas_view(), and the
    // call then does nothing.
    if (auto* page = dynamic_cast<Page*>(view))
        page->apply(uncovered);
}

} // namespace tavrik_desktop::workspace::canvas::view
