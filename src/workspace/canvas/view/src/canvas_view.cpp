#include "tavrik_desktop/workspace/canvas/view/canvas_view.h"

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

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QBuffer>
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
#include <unordered_map>

namespace tavrik_desktop::workspace::canvas::view {

namespace {

QColor colour(const theme::Hsla& hsla, float opacity = 1)
{
    QColor c = theme::to_qcolor(hsla);
    c.setAlphaF(c.alphaF() * opacity);
    return c;
}

QColor hex(std::uint32_t rgb, float opacity = 1)
{
    QColor c(QRgb(0xFF000000u | rgb));
    c.setAlphaF(opacity);
    return c;
}

// Cuts the segment a–b to `area` (Liang–Barsky); false when none of it is in.
bool clip_line(QPointF& a, QPointF& b, const QRectF& area)
{
    double t0 = 0;
    double t1 = 1;
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double p[4] = { -dx, dx, -dy, dy };
    const double q[4] = { a.x() - area.left(), area.right() - a.x(), a.y() - area.top(), area.bottom() - a.y() };
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double r = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, r);
        else
            t1 = std::min(t1, r);
        if (t0 > t1)
            return false;
    }
    const QPointF start = a;
    a = start + QPointF(dx * t0, dy * t0);
    b = start + QPointF(dx * t1, dy * t1);
    return true;
}

Point point_of(QPointF p)
{
    return { float(p.x()), float(p.y()) };
}

Modifiers modifiers_of(Qt::KeyboardModifiers m)
{
    return { m.testFlag(Qt::ShiftModifier), m.testFlag(Qt::ControlModifier), m.testFlag(Qt::MetaModifier) };
}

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
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

// A panel of the tool column: rounded, bordered, over the panel colour, with
// the kit's small shadow; its children wrap into rows when it is narrow.
class Panel final : public QWidget {
public:
    explicit Panel(const QString& name, QWidget* parent) : QWidget(parent)
    {
        setObjectName(name);
        setAttribute(Qt::WA_StyledBackground, true);
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(6);
        shadow->setOffset(0, 1);
        shadow->setColor(QColor(0, 0, 0, 28));
        setGraphicsEffect(shadow);
    }
    void add(QWidget* item)
    {
        item->setParent(this);
        m_items.push_back(item);
    }
    // Lays the visible items out in rows no wider than `limit`; the panel's
    // own size follows.
    static QSize size_of(const QWidget* item)
    {
        return item->sizeHint().expandedTo(item->minimumSize()).boundedTo(item->maximumSize());
    }
    void arrange(int limit)
    {
        constexpr int pad = 4;
        constexpr int gap = 2;
        std::vector<std::vector<QWidget*>> rows(1);
        int x = 0;
        int widest = 0;
        for (QWidget* item : m_items) {
            if (item->isHidden())
                continue;
            const int w = size_of(item).width();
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
                item->setGeometry(left, y + (height - s.height()) / 2, s.width(), s.height());
                left += s.width() + gap;
            }
            y += height + gap;
        }
        setFixedSize(widest + 2 * pad, y - gap + pad);
    }
    bool empty() const
    {
        return std::none_of(m_items.begin(), m_items.end(), [](QWidget* w) { return !w->isHidden(); });
    }

private:
    std::vector<QWidget*> m_items;
};

struct ToolWidget {
    QPushButton* button = nullptr;
    QLabel* label = nullptr; // the readout, or the button's icon or glyph
    QWidget* separator = nullptr;
    std::string icon;
    bool muted = false;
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
    QSize size;
    bool pending = false;
    bool failed = false;
};

// The decoded picture of `file` at most `target` device pixels: the bytes
// are read through open_regular (no link, regular files only) and decoded
// with the reader's allocation limit, so a hostile picture fails instead of
// exhausting memory.
QImage decode_picture(const std::filesystem::path& file, QSize target)
{
    auto bytes = tavrik_platform::read_regular_file(file);
    if (!bytes)
        return {};
    QByteArray data(bytes->data(), qsizetype(bytes->size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(256);
    const QSize full = reader.size();
    if (full.isValid() && target.isValid() && (full.width() > target.width() || full.height() > target.height()))
        reader.setScaledSize(full.scaled(target, Qt::KeepAspectRatio));
    QImage image = reader.read();
    return image;
}

// Whether a folder is a real folder, not a link.
bool real_folder(const std::filesystem::path& path)
{
    std::error_code error;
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
    std::optional<Point> last_point() const { return m_last; }
    QHash<QString, Picture>& pictures() { return m_pictures; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override { press(event, 1); }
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
    Point window_point(QPointF local) const { return point_of(QPointF(mapTo(window(), local.toPoint())) + (local - local.toPoint())); }
    // The topmost card under a surface point, and whether the point is on
    // its resize handle.
    std::pair<const Node*, bool> hit(QPointF local, bool editable) const;
    void paint_grid(QPainter& painter);
    void paint_card(QPainter& painter, const Node& card, bool editable);
    const QImage* picture(const Node& card, QSizeF size);
    QTextDocument& rich_text(const Node& card, float width);

    QPointer<Workspace> m_workspace;
    Page& m_page;
    std::optional<Point> m_last;
    QPixmap m_dot;
    qreal m_dot_ratio = 0;
    QHash<QString, Picture> m_pictures;
    // A collaborator's name laid out once, cut to the label's width.
    struct PointerLabel {
        QStaticText text;
        qreal width = 0;
    };
    const PointerLabel& pointer_label(const std::string& name, const QFont& font);
    std::unordered_map<std::string, PointerLabel> m_pointer_labels;
    struct RichText {
        std::string text;
        float width = 0;
        std::unique_ptr<InertDocument> document;
    };
    std::unordered_map<std::string, RichText> m_rich;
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
    QLabel* m_banner;
    Surface* m_surface;
    Panel* m_toolbar;
    Panel* m_options;
    Panel* m_arrangement;
    std::vector<ToolWidget> m_tools;
    std::array<QPushButton*, BRUSHES.size()> m_brushes {};
    QPushButton* m_eraser = nullptr;
    std::array<QPushButton*, FORMATS.size()> m_formats {};
    QPushButton* m_done = nullptr;
    std::array<QPushButton*, ARRANGEMENTS.size()> m_arrangements {};
    int m_focus_seen;
    bool m_editor_queued = false;
    bool m_refreshing = false;
};

Surface::Surface(Workspace& workspace, Page& page, QWidget* parent)
    : QWidget(parent), m_workspace(&workspace), m_page(page)
{
    setObjectName(QStringLiteral("canvas-surface"));
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setMinimumSize(0, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

std::pair<const Node*, bool> Surface::hit(QPointF local, bool editable) const
{
    const CanvasState& state = m_workspace->canvas;
    const Board& shown = state.preview ? *state.preview : state.board;
    const Camera& c = state.camera;
    for (auto it = shown.nodes.rbegin(); it != shown.nodes.rend(); ++it) {
        const QRectF box(it->x * c.zoom + c.x, it->y * c.zoom + c.y, it->width * c.zoom, it->height * c.zoom);
        if (!box.contains(local))
            continue;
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
    else if (hit(local, canvas_editable(*m_workspace)).second)
        shape = Qt::SizeFDiagCursor;
    if (cursor().shape() != shape)
        setCursor(shape);
}

void Surface::press(QMouseEvent* event, int clicks)
{
    if (!m_workspace || event->button() != Qt::LeftButton)
        return;
    Workspace& w = *m_workspace;
    const Point p = window_point(event->position());
    const Modifiers mods = modifiers_of(event->modifiers());
    setFocus(Qt::MouseFocusReason);
    const auto [card, on_handle] = hit(event->position(), canvas_editable(w));
    if (card) {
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
    m_last = p;
    m_workspace->canvas.mouse = p;
    canvas_surface_move(*m_workspace, p, event->buttons().testFlag(Qt::LeftButton));
    refresh_cursor(event->position());
}

void Surface::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_workspace || event->button() != Qt::LeftButton)
        return;
    canvas_surface_release(*m_workspace, window_point(event->position()), rect().contains(event->position().toPoint()));
}

void Surface::wheelEvent(QWheelEvent* event)
{
    if (!m_workspace)
        return;
    const Point delta = wheel_pixels(point_of(event->pixelDelta()), point_of(event->angleDelta()));
    if (canvas_wheel(*m_workspace, delta, window_point(event->position()), modifiers_of(event->modifiers())))
        event->accept();
    else
        event->ignore();
}

void Surface::keyPressEvent(QKeyEvent* event)
{
    const std::string_view name = key_name(event->key());
    if (m_workspace && !name.empty() && canvas_key(*m_workspace, name, modifiers_of(event->modifiers()))) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

const Surface::PointerLabel& Surface::pointer_label(const std::string& name, const QFont& font)
{
    // Names come from other users: a bounded cache.
    if (m_pointer_labels.size() > 256)
        m_pointer_labels.clear();
    auto [it, added] = m_pointer_labels.try_emplace(name);
    if (added) {
        const QFontMetricsF metrics(font);
        const QString text = metrics.elidedText(qt(name), Qt::ElideRight, 144 - 8);
        it->second.text.setTextFormat(Qt::PlainText);
        it->second.text.setText(text);
        it->second.text.prepare(QTransform(), font);
        it->second.width = metrics.horizontalAdvance(text);
    }
    return it->second;
}

void Surface::paint_grid(QPainter& painter)
{
    const CanvasState& state = m_workspace->canvas;
    const Grid g = grid(state.camera);
    const qreal ratio = devicePixelRatioF();
    if (m_dot.isNull() || m_dot_ratio != ratio) {
        // One dot drawn once; every grid point is a copy of it.
        const int side = int(std::ceil(2 * ratio));
        QImage dot(side, side, QImage::Format_ARGB32_Premultiplied);
        dot.fill(Qt::transparent);
        QPainter p(&dot);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour(theme::kit().colours.muted_foreground, 0.27f));
        p.scale(ratio, ratio);
        p.drawRoundedRect(QRectF(0, 0, 1.4, 1.4), 1, 1);
        p.end();
        m_dot = QPixmap::fromImage(dot);
        m_dot.setDevicePixelRatio(ratio);
        m_dot_ratio = ratio;
    }
    QVector<QPainter::PixmapFragment> fragments;
    const qreal half = m_dot.width() / ratio / 2;
    for (float v = g.phase_y; v < height(); v += g.spacing)
        for (float u = g.phase_x; u < width(); u += g.spacing)
            fragments.push_back(QPainter::PixmapFragment::create(QPointF(u + half, v + half),
                QRectF(0, 0, m_dot.width(), m_dot.height())));
    if (!fragments.isEmpty())
        painter.drawPixmapFragments(fragments.constData(), int(fragments.size()), m_dot);
}

const QImage* Surface::picture(const Node& card, QSizeF size)
{
    const CanvasState& state = m_workspace->canvas;
    if (!card.image || !tavrik_core::canvas::valid_image(*card.image) || !state.key)
        return nullptr;
    const std::filesystem::path root = state.key->root;
    if (!real_folder(root / ".tavrik") || !real_folder(root / ".tavrik" / "images"))
        return nullptr;
    const std::filesystem::path file = root / *card.image;
    std::error_code error;
    if (std::filesystem::symlink_status(file, error).type() != std::filesystem::file_type::regular)
        return nullptr;
    const QSize target = (size * devicePixelRatioF()).toSize().expandedTo(QSize(1, 1));
    const QString key = QString::fromStdString(file.string());
    Picture& picture = m_pictures[key];
    // Decoded again when drawn at more than twice the size it was made for.
    const bool stale = !picture.pending && !picture.failed
        && (picture.size.width() * 2 < target.width() || picture.size.height() * 2 < target.height());
    if ((picture.image.isNull() && !picture.pending && !picture.failed) || stale) {
        picture.pending = true;
        picture.size = target;
        auto* watcher = new QFutureWatcher<QImage>(this);
        QPointer<Surface> self(this);
        connect(watcher, &QFutureWatcher<QImage>::finished, this, [self, watcher, key] {
            watcher->deleteLater();
            if (!self)
                return;
            Picture& done = self->m_pictures[key];
            done.pending = false;
            done.image = watcher->result();
            done.failed = done.image.isNull();
            self->update();
        });
        watcher->setFuture(QtConcurrent::run(decode_picture, file, target));
    }
    return picture.image.isNull() ? nullptr : &picture.image;
}

QTextDocument& Surface::rich_text(const Node& card, float width)
{
    RichText& entry = m_rich[card.id];
    if (!entry.document || entry.text != card.text || entry.width != width) {
        entry.document = std::make_unique<InertDocument>();
        QFont font = this->font();
        font.setPixelSize(14);
        entry.document->setDefaultFont(font);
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

void Surface::paint_card(QPainter& painter, const Node& card, bool editable)
{
    Workspace& w = *m_workspace;
    const CanvasState& state = w.canvas;
    const Camera& c = state.camera;
    const theme::Colours& kit = theme::kit().colours;
    const QRectF box(card.x * c.zoom + c.x, card.y * c.zoom + c.y, card.width * c.zoom, card.height * c.zoom);
    if (!box.intersects(QRectF(rect())))
        return;
    const NodeColours colours = node_colors(card, kit);
    const bool selected = state.selection.count(card.id) == 1;
    painter.save();
    painter.setPen(QPen(selected ? colour(kit.primary) : colour(colours.border), 1));
    painter.setBrush(colour(colours.fill));
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);

    QPainterPath clip;
    clip.addRoundedRect(box, 6, 6);
    painter.setClipPath(clip, Qt::IntersectClip);
    const float pad = 9 * c.zoom;
    const QRectF content = box.adjusted(pad + 1, pad + 1, -pad - 1, -pad - 1);

    std::optional<ShownTask> task;
    if (card.task_id)
        for (const TaskReference& listed : w.tasks)
            if (listed.id == *card.task_id) {
                task = ShownTask { listed.title, listed.completed };
                break;
            }
    const QImage* image = nullptr;
    if (card.image && content.width() > 0 && content.height() > 0)
        image = picture(card, content.size());
    const CardContent shown = card_content(card, image != nullptr, task);
    const QColor text_colour = colour(colours.text);
    if (shown.kind == CardContent::Kind::Image) {
        // Fitted into the content box, proportions kept, centred.
        const QSizeF fitted = QSizeF(image->size()).scaled(content.size(), Qt::KeepAspectRatio);
        const QRectF target(content.center().x() - fitted.width() / 2, content.center().y() - fitted.height() / 2,
            fitted.width(), fitted.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, *image);
    } else {
        // Text is laid out at world size and drawn scaled, so it wraps alike
        // at every zoom.
        painter.translate(content.topLeft());
        painter.scale(c.zoom, c.zoom);
        const QRectF world(0, 0, content.width() / c.zoom, content.height() / c.zoom);
        QFont font = this->font();
        font.setPixelSize(14);
        painter.setFont(font);
        painter.setPen(text_colour);
        if (shown.kind == CardContent::Kind::Markdown) {
            QTextDocument& document = rich_text(card, float(world.width()));
            QAbstractTextDocumentLayout::PaintContext context;
            context.palette.setColor(QPalette::Text, text_colour);
            context.clip = world;
            document.documentLayout()->draw(&painter, context);
        } else {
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
    }
    painter.restore();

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

void Surface::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const theme::Colours& kit = theme::kit().colours;
    painter.fillRect(rect(), colour(kit.background));
    if (!m_workspace)
        return;
    Workspace& w = *m_workspace;
    const CanvasState& state = w.canvas;
    if (state.invalid)
        return;
    const Board& shown = state.preview ? *state.preview : state.board;
    const Camera& c = state.camera;
    const bool editable = canvas_editable(w);
    painter.setRenderHint(QPainter::Antialiasing);
    paint_grid(painter);

    // Arrows through one id → card map.
    std::unordered_map<std::string_view, const Node*> cards;
    cards.reserve(shown.nodes.size());
    for (const Node& node : shown.nodes)
        cards.emplace(node.id, &node);
    // Each arrow is stroked alone and only when it can reach the surface: one
    // path of crossing arrows would be filled as a whole.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colour(kit.foreground, 0.66f), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QRectF visible = QRectF(rect()).adjusted(-12, -12, 12, 12);
    for (const auto& edge : shown.edges) {
        const auto a = cards.find(edge.from);
        const auto b = cards.find(edge.to);
        if (a == cards.end() || b == cards.end())
            continue;
        const Segment s = arrow_ends(*a->second, *b->second);
        const Point f = c.screen(s.from);
        const Point t = c.screen(s.to);
        if (!QRectF(QPointF(f.x, f.y), QPointF(t.x, t.y)).normalized().adjusted(-1, -1, 1, 1).intersects(visible))
            continue;
        const auto head = arrow_head(f, t);
        if (!head)
            continue;
        const QPointF tip(t.x, t.y);
        if (visible.contains(tip)) {
            const QPointF wings[3] = { { head->wing1.x, head->wing1.y }, tip, { head->wing2.x, head->wing2.y } };
            painter.drawPolyline(wings, 3);
        }
        // The raster engine strokes a line whole before clipping it.
        QPointF from(f.x, f.y);
        QPointF to = tip;
        if (clip_line(from, to, visible))
            painter.drawLine(from, to);
    }

    for (const Node& node : shown.nodes)
        paint_card(painter, node, editable);

    if (state.presence && !state.presence->pointers.empty()) {
        QFont font = this->font();
        font.setPixelSize(12);
        painter.setFont(font);
        const qreal label_height = QFontMetricsF(font).height() + 2;
        const QRectF visible_area = QRectF(rect()).adjusted(-160, -label_height, 0, 0);
        for (const CanvasPointer& pointer : state.presence->pointers) {
            const Point at = c.screen(pointer.point);
            // A coordinate beyond float range arrives as infinity: kept in
            // the list, never drawn.
            if (!std::isfinite(at.x) || !std::isfinite(at.y) || !visible_area.contains(QPointF(at.x, at.y)))
                continue;
            const PointerLabel& name = pointer_label(pointer.name, font);
            painter.setPen(Qt::NoPen);
            painter.setBrush(hex(pointer_colour(pointer.user_id)));
            painter.drawEllipse(QRectF(at.x, at.y + 4, 8, 8));
            const QRectF label(at.x + 12, at.y, name.width + 8, label_height);
            painter.drawRoundedRect(label, 6, 6);
            painter.setPen(Qt::white);
            painter.drawStaticText(QPointF(label.x() + 4, label.y() + 1), name.text);
        }
    }

    // Ink: committed strokes, then the one being drawn.
    const QRectF area(rect());
    auto paint_stroke = [&](Brush brush, std::uint32_t rgb, const std::vector<Point>& points) {
        if (points.empty())
            return;
        const InkStyle style = ink_style(brush);
        const float width = ink_width(brush, c.zoom);
        const QColor tint = hex(rgb, style.opacity);
        if (points.size() == 1) {
            const Point p = c.screen(points[0]);
            painter.setPen(Qt::NoPen);
            painter.setBrush(tint);
            painter.drawEllipse(QRectF(p.x, p.y, width, width));
            return;
        }
        QPainterPath path;
        const Point first = c.screen(points[0]);
        path.moveTo(first.x, first.y);
        for (std::size_t i = 1; i < points.size(); ++i) {
            const Point p = c.screen(points[i]);
            path.lineTo(p.x, p.y);
        }
        if (!path.boundingRect().adjusted(-width, -width, width, width).intersects(area))
            return;
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(tint, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(path);
    };
    for (const Stroke& stroke : shown.strokes)
        paint_stroke(stroke.brush, stroke.color, stroke.points);
    if (state.stroke)
        paint_stroke(state.stroke->brush, state.stroke->color, state.stroke->points);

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
        painter.drawText(QPointF(12, height() - 12 - metrics.descent()), qt(locale::tr(*hint)));
    }
}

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
    m_banner = new QLabel(qt(locale::tr("Canvas jest tylko do odczytu.")));
    m_banner->setObjectName(QStringLiteral("canvas-read-only"));
    m_banner->setContentsMargins(12, 4, 12, 4);
    m_banner->setTextFormat(Qt::PlainText);
    column->addWidget(m_banner, 0);
    m_surface = new Surface(workspace, *this, this);
    column->addWidget(m_surface, 1);

    m_toolbar = new Panel(QStringLiteral("canvas-tools"), m_surface);
    m_options = new Panel(QStringLiteral("canvas-options"), m_surface);
    m_arrangement = new Panel(QStringLiteral("canvas-arrangement-tools"), m_surface);
    m_options->hide();
    m_arrangement->hide();
    build_toolbar();
    build_options();
    build_arrangement();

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
    for (const ToolbarItem& item : toolbar_items(state, false)) {
        ToolWidget tool;
        if (item.separator()) {
            tool.separator = new QWidget;
            tool.separator->setObjectName(QStringLiteral("canvas-tools-separator"));
            tool.separator->setAttribute(Qt::WA_StyledBackground, true);
            tool.separator->setFixedSize(1 + 8, 18);
            m_toolbar->add(tool.separator);
        } else if (!item.readout.empty()) {
            tool.label = new QLabel;
            tool.label->setObjectName(QStringLiteral("canvas-zoom-readout"));
            tool.label->setTextFormat(Qt::PlainText);
            tool.label->setAlignment(Qt::AlignCenter);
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

QPushButton* Page::panel_button(Panel* panel, const components::ElementId& id, std::function<void(Workspace&)> command)
{
    QPushButton* button = components::button::action(id);
    components::button::set_variant(button, components::button::Variant::Ghost);
    // The surface keeps the keyboard focus through a click.
    button->setFocusPolicy(Qt::NoFocus);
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
    m_formats[1]->setStyleSheet(QStringLiteral("font-style: italic;"));
    m_formats[2]->setStyleSheet(QStringLiteral("text-decoration: line-through;"));
    m_formats[3]->setStyleSheet(QStringLiteral("font-family: monospace;"));
    m_done = panel_button(m_options, "canvas-done-text", finish_canvas_text);
    m_done->setText(qt(locale::tr("Gotowe")));
    for (std::size_t i = 0; i < SWATCHES.size(); ++i) {
        const Swatch& colour_row = SWATCHES[i];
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
        m_arrangements[i] = panel_button(m_arrangement, components::ElementId("canvas-arrangement", i),
            [arrangement](Workspace& w) { arrange_canvas(w, arrangement); });
        m_arrangements[i]->setText(qt(locale::tr(command.text)));
    }
}

void Page::refresh_panels(bool editable)
{
    const CanvasState& state = m_workspace->canvas;
    if (!m_options->isHidden()) {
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
        const auto enabled = arrangement_enabled(arrangement_facts(state.board, state.selection), editable);
        for (std::size_t i = 0; i < m_arrangements.size(); ++i)
            m_arrangements[i]->setEnabled(enabled[i]);
    }
}

void Page::refresh_toolbar(bool editable)
{
    const theme::Colours& kit = theme::kit().colours;
    const auto items = toolbar_items(m_workspace->canvas, editable);
    const qreal ratio = devicePixelRatioF();
    QFont glyph_font = font();
    glyph_font.setPixelSize(16);
    for (std::size_t i = 0; i < items.size() && i < m_tools.size(); ++i) {
        const ToolButton& b = items[i].button;
        ToolWidget& tool = m_tools[i];
        if (tool.separator) {
            tool.separator->setStyleSheet(QStringLiteral("background: transparent; border-left: 4px solid transparent;"
                                                         "border-right: 4px solid transparent; background-clip: content;"
                                                         "background-color: %1;")
                    .arg(colour(kit.border).name(QColor::HexArgb)));
            continue;
        }
        const QColor ink = b.muted ? colour(kit.muted_foreground) : colour(kit.foreground);
        if (!tool.button) {
            tool.label->setText(QString::fromStdString(items[i].readout));
            QFont f = font();
            f.setPixelSize(14);
            tool.label->setFont(f);
            tool.label->setStyleSheet(QStringLiteral("color: %1;").arg(colour(kit.muted_foreground).name()));
            continue;
        }
        tool.button->setEnabled(b.enabled);
        components::button::set_selected(tool.button, b.pressed);
        tool.button->setToolTip(b.label.empty() ? QString() : qt(locale::tr(b.label)));
        if (!b.icon.empty()) {
            tool.label->setPixmap(icons::icon_pixmap(b.icon, 16, ink, ratio));
        } else {
            tool.label->setFont(glyph_font);
            tool.label->setText(qt(locale::tr(b.glyph)));
            tool.label->setStyleSheet(QStringLiteral("color: %1;").arg(ink.name(QColor::HexArgb)));
        }
    }
    for (Panel* panel : { m_toolbar, m_options, m_arrangement })
        panel->setStyleSheet(QStringLiteral("#%1 { background-color: %2; border: 1px solid %3;"
                                            " border-radius: 11px; }")
                .arg(panel->objectName(), colour(kit.secondary).name(QColor::HexArgb),
                    colour(kit.border).name(QColor::HexArgb)));
}

void Page::place_column()
{
    const int limit = std::max(m_surface->width() - 24, 40);
    m_toolbar->arrange(limit);
    const int top = 14;
    int y = top;
    QRect column;
    for (Panel* panel : { m_toolbar, m_options, m_arrangement }) {
        if (panel->isHidden())
            continue;
        if (panel != m_toolbar)
            panel->arrange(limit);
        const QSize size = panel->size();
        const QRect place((m_surface->width() - size.width()) / 2, y, size.width(), size.height());
        panel->setGeometry(place);
        column = column.united(place);
        y += size.height() + 4;
    }
    CanvasState& state = m_workspace->canvas;
    const QPoint surface_origin = m_surface->mapTo(window(), QPoint(0, 0));
    state.viewport = { float(surface_origin.x()), float(surface_origin.y()), float(m_surface->width()),
        float(m_surface->height()) };
    state.toolbar_bounds = { float(surface_origin.x() + column.x()), float(surface_origin.y() + column.y()),
        float(column.width()), float(column.height()) };
}

void Page::place_editor()
{
    m_editor_queued = false;
    Workspace* w = m_workspace;
    if (!w)
        return;
    CanvasState& state = w->canvas;
    if (!state.editing)
        return;
    const Node* card = m_uncovered ? find_card(state.board, state.editing->id) : nullptr;
    std::optional<Rect> area;
    if (card) {
        const Camera& c = state.camera;
        const Rect inner { state.viewport.x + card->x * c.zoom + c.x + 4, state.viewport.y + card->y * c.zoom + c.y + 4,
            card->width * c.zoom - 8, card->height * c.zoom - 8 };
        area = editor_area(inner, state.viewport, state.toolbar_bounds);
    }
    if (area)
        web_editor::place_canvas_editor(*w, { area->x, area->y, area->width, area->height }, *window());
    else
        web_editor::hide_canvas_editor(*w);
}

void Page::refresh()
{
    Workspace* w = m_workspace;
    if (!w || m_refreshing)
        return;
    m_refreshing = true;
    prepare_canvas_frame(*w, m_uncovered, m_surface->last_point());
    CanvasState& state = w->canvas;
    const bool editable = canvas_editable(*w);
    const theme::Colours& kit = theme::kit().colours;
    const QString muted = QStringLiteral("color: %1; font-size: 14px;").arg(colour(kit.muted_foreground).name());
    m_message->setStyleSheet(muted);
    m_banner->setStyleSheet(muted);
    m_message->setVisible(state.invalid);
    m_surface->setVisible(!state.invalid);
    m_banner->setVisible(!state.invalid && w->session && !w->session->writable());
    if (!state.invalid) {
        refresh_toolbar(editable);
        m_options->setVisible(options_shown(state, editable));
        m_arrangement->setVisible(state.arrange_panel);
        refresh_panels(editable);
        place_column();
        if (w->canvas_focus != m_focus_seen) {
            m_focus_seen = w->canvas_focus;
            m_surface->setFocus(Qt::OtherFocusReason);
        }
        m_surface->update();
    }
    // After the layout pass, never from painting.
    if (state.editing && !m_editor_queued) {
        m_editor_queued = true;
        QTimer::singleShot(0, this, [this] { place_editor(); });
    }
    m_refreshing = false;
}

} // namespace

QWidget* canvas_view(Workspace& workspace, bool uncovered, QWidget* parent)
{
    return new Page(workspace, uncovered, parent);
}

void apply_canvas_view(QWidget* view, bool uncovered)
{
    if (auto* page = dynamic_cast<Page*>(view))
        page->apply(uncovered);
}

} // namespace tavrik_desktop::workspace::canvas::view
