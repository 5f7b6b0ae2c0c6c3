#include "layers.h"

#include "tavrik_desktop/background/pool.h"
#include "tavrik_desktop/workspace/canvas/view_rules.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFutureWatcher>
#include <QtCore/QLineF>
#include <QtCore/QThreadPool>
#include <QtGui/QPainter>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace tavrik_desktop::workspace::canvas::view {

std::uint64_t hash_bytes(const void* data, std::size_t size, std::uint64_t seed)
{
    // Eight bytes a step: every frame hashes each stroke's points.
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::uint64_t hash = seed ^ (size * 0x9E3779B97F4A7C15ull);
    const auto mix = [&hash](std::uint64_t word) {
        hash ^= word;
        hash *= 0xBF58476D1CE4E5B9ull;
        hash ^= hash >> 31;
    };
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        mix(word);
    }
    std::uint64_t rest = 0;
    std::memcpy(&rest, bytes + i, size - i);
    mix(rest);
    return hash;
}

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();

// Source-over of a premultiplied colour at coverage `cover` onto `pixel`.
inline QRgb blend(QRgb pixel, const float source[4], float cover)
{
    const float keep = 1 - source[0] * cover / 255;
    const auto mix = [&](int shift, float s) {
        const float d = float((pixel >> shift) & 0xFF);
        return std::uint32_t(std::clamp(s * cover + d * keep + 0.5f, 0.0f, 255.0f)) << shift;
    };
    return mix(24, source[0]) | mix(16, source[1]) | mix(8, source[2]) | mix(0, source[3]);
}

void premultiplied(QColor colour, float out[4])
{
    const float a = float(colour.alphaF());
    out[0] = a * 255;
    out[1] = float(colour.redF()) * a * 255;
    out[2] = float(colour.greenF()) * a * 255;
    out[3] = float(colour.blueF()) * a * 255;
}

QRectF screen_rect(const QRectF& world, float reach, const Camera& camera, qreal ratio)
{
    const QRectF surface(world.x() * camera.zoom + camera.x, world.y() * camera.zoom + camera.y,
        world.width() * camera.zoom, world.height() * camera.zoom);
    const QRectF widened = surface.adjusted(-reach, -reach, reach, reach);
    return { widened.x() * ratio, widened.y() * ratio, widened.width() * ratio, widened.height() * ratio };
}

// Whether `rect` (device pixels, possibly of zero size) meets `area`.
bool meets(const QRectF& rect, const QRect& area)
{
    return rect.right() >= area.left() && rect.left() <= area.right() + 1 && rect.bottom() >= area.top()
        && rect.top() <= area.bottom() + 1;
}

} // namespace

void fill_segments(QImage& image, const QRect& clip_in, std::span<const QLineF> segments, float width, QColor colour)
{
    if (segments.empty() || !(width > 0) || image.format() != QImage::Format_ARGB32_Premultiplied)
        return;
    const QRect clip = clip_in & image.rect();
    if (clip.isEmpty())
        return;
    // A pixel is covered by how far its centre lies inside the pen's edge,
    // at most the pen's width for pens thinner than a pixel.
    const float reach = width / 2 + 0.5f;
    struct Piece {
        float ax, ay, dx, dy, length2, length, top, bottom;
    };
    std::vector<Piece> pieces;
    pieces.reserve(segments.size());
    float left = INF, right = -INF, top = INF, bottom = -INF;
    for (const QLineF& line : segments) {
        const float ax = float(line.x1()), ay = float(line.y1()), bx = float(line.x2()), by = float(line.y2());
        if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) || !std::isfinite(by))
            continue;
        const float dx = bx - ax, dy = by - ay;
        const float length2 = dx * dx + dy * dy;
        pieces.push_back({ ax, ay, dx, dy, length2, std::sqrt(length2), std::min(ay, by) - reach,
            std::max(ay, by) + reach });
        left = std::min({ left, ax, bx });
        right = std::max({ right, ax, bx });
        top = std::min({ top, ay, by });
        bottom = std::max({ bottom, ay, by });
    }
    if (pieces.empty())
        return;
    // Held to the clip before any conversion: a far point does not fit an int.
    const auto within = [](float value, int low, int high) {
        return int(std::clamp(value, float(low), float(high)));
    };
    const int x_first = within(std::floor(left - reach), clip.left(), clip.right() + 1);
    const int x_last = within(std::ceil(right + reach), clip.left() - 1, clip.right());
    const int y_first = within(std::floor(top - reach), clip.top(), clip.bottom() + 1);
    const int y_last = within(std::ceil(bottom + reach), clip.top() - 1, clip.bottom());
    if (x_first > x_last || y_first > y_last)
        return;
    float source[4];
    premultiplied(colour, source);
    thread_local std::vector<float> row;
    row.assign(std::size_t(x_last - x_first + 1), 0.0f);
    uchar* const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    constexpr int AHEAD = 6;
    for (int y = y_first; y <= y_last; ++y) {
        const float yc = float(y) + 0.5f;
        int lo = INT_MAX;
        int hi = INT_MIN;
        for (const Piece& p : pieces) {
            if (yc < p.top || yc > p.bottom)
                continue;
            const float ry = yc - p.ay;
            // The row's crossing of the capsule: the two end discs and the
            // band between them, one interval as the capsule is convex.
            float xl = INF, xr = -INF;
            const auto disc = [&](float cx, float cy) {
                const float h2 = reach * reach - (yc - cy) * (yc - cy);
                if (h2 > 0) {
                    const float h = std::sqrt(h2);
                    xl = std::min(xl, cx - h);
                    xr = std::max(xr, cx + h);
                }
            };
            disc(p.ax, p.ay);
            disc(p.ax + p.dx, p.ay + p.dy);
            if (p.length2 > 0) {
                float bl = -INF, br = INF;
                if (p.dy != 0) {
                    const float c1 = (ry * p.dx - reach * p.length) / p.dy;
                    const float c2 = (ry * p.dx + reach * p.length) / p.dy;
                    bl = std::max(bl, p.ax + std::min(c1, c2));
                    br = std::min(br, p.ax + std::max(c1, c2));
                } else if (std::abs(ry * p.dx) >= reach * p.length) {
                    bl = INF;
                }
                if (p.dx != 0) {
                    const float c1 = -ry * p.dy / p.dx;
                    const float c2 = (p.length2 - ry * p.dy) / p.dx;
                    bl = std::max(bl, p.ax + std::min(c1, c2));
                    br = std::min(br, p.ax + std::max(c1, c2));
                } else {
                    const float t = ry * p.dy / p.length2;
                    if (t < 0 || t > 1)
                        bl = INF;
                }
                if (bl < br) {
                    xl = std::min(xl, bl);
                    xr = std::max(xr, br);
                }
            }
            if (!(xl < xr))
                continue;
            const int x0 = within(std::ceil(xl - 0.5f), x_first, x_last + 1);
            const int x1 = within(std::floor(xr - 0.5f), x_first - 1, x_last);
            for (int x = x0; x <= x1; ++x) {
                const float cx = float(x) + 0.5f;
                float t = p.length2 > 0 ? ((cx - p.ax) * p.dx + ry * p.dy) / p.length2 : 0;
                t = std::clamp(t, 0.0f, 1.0f);
                const float ex = cx - (p.ax + t * p.dx);
                const float ey = yc - (p.ay + t * p.dy);
                const float cover = std::min(reach - std::sqrt(ex * ex + ey * ey), width);
                if (cover > 0) {
                    float& c = row[std::size_t(x - x_first)];
                    c = std::max(c, std::min(cover, 1.0f));
                }
            }
            lo = std::min(lo, x0);
            hi = std::max(hi, x1);
        }
        if (lo > hi)
            continue;
        auto* line = reinterpret_cast<QRgb*>(bits + qsizetype(y) * stride);
        // The rows lie a page or more apart, past what the processor fetches
        // ahead by itself: a line's pixels a few rows down are asked for now.
#if defined(__GNUC__)
        if (y + AHEAD <= y_last)
            __builtin_prefetch(bits + qsizetype(y + AHEAD) * stride + qsizetype(lo) * 4, 1);
#endif
        for (int x = lo; x <= hi; ++x) {
            float& c = row[std::size_t(x - x_first)];
            if (c <= 0)
                continue;
            line[x] = blend(line[x], source, c);
            c = 0;
        }
    }
}

namespace {

// The grid within `area`: one antialiased dot, copied to every grid point.
void paint_grid(QImage& image, const QRect& area, const Camera& camera, qreal ratio, QColor dot_colour)
{
    const Grid g = grid(camera);
    const int side = int(std::ceil(1.4 * ratio)) + 1;
    QImage dot(side, side, QImage::Format_ARGB32_Premultiplied);
    dot.fill(Qt::transparent);
    {
        QPainter p(&dot);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(dot_colour);
        p.drawRoundedRect(QRectF(0, 0, 1.4 * ratio, 1.4 * ratio), ratio, ratio);
    }
    const double step = double(g.spacing) * ratio;
    const double first_u = g.phase_x * ratio;
    const double first_v = g.phase_y * ratio;
    // From the first dot that reaches into the area, also one whose
    // corner lies just off the surface: a moved layer keeps such a dot's
    // visible part, so a fresh one draws it too.
    const double skip_u = std::floor((area.left() - side - first_u) / step);
    const double skip_v = std::floor((area.top() - side - first_v) / step);
    // A dot goes where its corner rounds to: one just past the area's
    // edge may still start inside it.
    for (double v = first_v + skip_v * step; v < area.bottom() + 0.5; v += step) {
        const int y = int(std::lround(v));
        for (double u = first_u + skip_u * step; u < area.right() + 0.5; u += step) {
            const int x = int(std::lround(u));
            for (int dy = 0; dy < side; ++dy) {
                const int row = y + dy;
                if (row < area.top() || row > area.bottom())
                    continue;
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
                const auto* from = reinterpret_cast<const QRgb*>(dot.constScanLine(dy));
                for (int dx = 0; dx < side; ++dx) {
                    const int column = x + dx;
                    if (column < area.left() || column > area.right() || qAlpha(from[dx]) == 0)
                        continue;
                    const QRgb s = from[dx];
                    const float source[4] = { float(qAlpha(s)), float(qRed(s)), float(qGreen(s)), float(qBlue(s)) };
                    line[column] = blend(line[column], source, 1);
                }
            }
        }
    }
}

// From this many device pixels an area is painted in strips, on threads of
// Qt's pool beside the calling one (as Qt scales images): a layer's full
// painting on the UI thread then takes a part of the time.
constexpr qint64 STRIPS_FROM = 256 * 1024;
constexpr int MOST_HELPERS = 3;

// Paints `area` of `image` through `render`, in strips when it is large.
// A renderer paints each pixel alike whatever area it is given (the layers
// repaint parts of their picture that way), so the strips' seams never show.
void paint_in_strips(const LayerRender& render, QImage& image, const QRect& area, const Camera& camera, qreal ratio)
{
    QThreadPool& helpers_pool = *QThreadPool::globalInstance();
    const int helpers = std::clamp(helpers_pool.maxThreadCount() - 1, 0, MOST_HELPERS);
    const int strips = std::min(helpers + 1, area.height());
    if (qint64(area.width()) * area.height() < STRIPS_FROM || strips < 2) {
        render(image, area, camera, ratio);
        return;
    }
    const auto strip_area = [&](int k) {
        const int top = area.top() + int(qint64(area.height()) * k / strips);
        const int bottom = area.top() + int(qint64(area.height()) * (k + 1) / strips);
        return QRect(area.left(), top, area.width(), bottom - top);
    };
    uchar* const bits = image.bits();
    std::vector<QFuture<void>> helped;
    for (int k = 1; k < strips; ++k) {
        // Each helper paints through an image of its own over the same
        // pixels: one QImage is not to be used on two threads at once.
        QImage alias(bits, image.width(), image.height(), image.bytesPerLine(), image.format());
        helped.push_back(QtConcurrent::run(&helpers_pool,
            [&render, alias = std::move(alias), strip = strip_area(k), camera, ratio]() mutable {
                render(alias, strip, camera, ratio);
            }));
    }
    render(image, strip_area(0), camera, ratio);
    // The wait paints here a strip no helper has started yet: the UI thread
    // never waits behind other work of the pool.
    for (QFuture<void>& strip : helped)
        strip.waitForFinished();
}

} // namespace

// ----- Layer.

void Layer::set_content(std::vector<LayerItem> items, std::uint64_t style, const std::function<LayerRender()>& make)
{
    if (m_has_content && style == m_style && items == m_items)
        return;
    m_items = std::move(items);
    m_style = style;
    m_render = make();
    m_has_content = true;
}

std::size_t Layer::bytes() const
{
    return std::size_t(m_front.sizeInBytes() + m_back.sizeInBytes());
}

void Layer::drop()
{
    m_front = QImage();
    m_back = QImage();
    ++*m_generation;
    m_worker = false;
}

void Layer::adopt(QImage image, const Camera& camera, qreal ratio)
{
    m_front = std::move(image);
    took_picture(camera, ratio);
}

void Layer::took_picture(const Camera& camera, qreal ratio)
{
    m_painted = camera;
    m_ratio = ratio;
    m_painted_items = m_items;
    m_painted_style = m_style;
    ++*m_generation;
    m_worker = false;
}

void Layer::paint_area(const QRect& device_area)
{
    // Painted in device pixels; drawn with the ratio (see draw).
    m_front.setDevicePixelRatio(1);
    const QRect area = device_area & m_front.rect();
    if (!area.isEmpty())
        paint_in_strips(m_render, m_front, area, m_painted, m_ratio);
}

void Layer::paint_all(const Camera& camera, QSize size, qreal ratio)
{
    if (m_front.size() != size || m_front.format() != QImage::Format_ARGB32_Premultiplied)
        m_front = QImage(size, QImage::Format_ARGB32_Premultiplied);
    took_picture(camera, ratio);
    paint_area(m_front.rect());
}

bool Layer::scroll(const Camera& camera)
{
    const double dx = (double(camera.x) - m_painted.x) * m_ratio;
    const double dy = (double(camera.y) - m_painted.y) * m_ratio;
    const double rx = std::round(dx);
    const double ry = std::round(dy);
    const int w = m_front.width();
    const int h = m_front.height();
    // Only whole device pixels move without resampling.
    if (std::abs(dx - rx) > 0.01 || std::abs(dy - ry) > 0.01 || std::abs(rx) >= w || std::abs(ry) >= h)
        return false;
    const int ix = int(rx);
    const int iy = int(ry);
    if (m_back.size() != m_front.size() || m_back.format() != m_front.format())
        m_back = QImage(m_front.size(), m_front.format());
    const int from_x = std::max(0, -ix);
    const int to_x = std::max(0, ix);
    const std::size_t run = std::size_t(w - std::abs(ix)) * sizeof(QRgb);
    for (int y = 0; y < h; ++y) {
        const int source = y - iy;
        if (source < 0 || source >= h)
            continue;
        std::memcpy(reinterpret_cast<QRgb*>(m_back.scanLine(y)) + to_x,
            reinterpret_cast<const QRgb*>(m_front.constScanLine(source)) + from_x, run);
    }
    std::swap(m_front, m_back);
    m_painted = camera;
    // What came into view: a column and a row.
    if (ix > 0)
        paint_area(QRect(0, 0, ix, h));
    else if (ix < 0)
        paint_area(QRect(w + ix, 0, -ix, h));
    if (iy > 0)
        paint_area(QRect(0, 0, w, iy));
    else if (iy < 0)
        paint_area(QRect(0, h + iy, w, -iy));
    return true;
}

bool Layer::repaint_changes()
{
    const auto& before = m_painted_items;
    const auto& after = m_items;
    std::vector<QRect> dirty;
    const auto add = [&](const LayerItem& item) {
        const QRect r = (screen_rect(item.world, item.reach + 1, m_painted, m_ratio) & QRectF(m_front.rect()))
                            .toAlignedRect()
            & m_front.rect();
        if (!r.isEmpty())
            dirty.push_back(r);
    };
    if (before.size() == after.size()) {
        for (std::size_t i = 0; i < before.size(); ++i)
            if (!(before[i] == after[i])) {
                add(before[i]);
                add(after[i]);
            }
    } else {
        // An insertion or removal: what lies between the common start and
        // the common end changed.
        std::size_t head = 0;
        while (head < before.size() && head < after.size() && before[head] == after[head])
            ++head;
        std::size_t tail = 0;
        while (tail < before.size() - head && tail < after.size() - head
            && before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
            ++tail;
        for (std::size_t i = head; i < before.size() - tail; ++i)
            add(before[i]);
        for (std::size_t i = head; i < after.size() - tail; ++i)
            add(after[i]);
    }
    if (dirty.size() > 48) {
        QRect all;
        for (const QRect& r : dirty)
            all |= r;
        dirty = { all };
    }
    qint64 area = 0;
    for (const QRect& r : dirty)
        area += qint64(r.width()) * r.height();
    if (area * 2 > qint64(m_front.width()) * m_front.height())
        return false;
    m_painted_items = m_items;
    for (const QRect& r : dirty)
        paint_area(r);
    return true;
}

void Layer::start_worker(const Camera& camera, QSize size, qreal ratio)
{
    if (!m_context) {
        paint_all(camera, size, ratio);
        return;
    }
    m_worker = true;
    const int generation = ++*m_generation;
    std::shared_ptr<int> current = m_generation;
    LayerRender render = m_render;
    auto* watcher = new QFutureWatcher<QImage>(m_context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, m_context,
        [this, watcher, current, generation, camera, ratio, items = m_items, style = m_style] {
            watcher->deleteLater();
            if (*current != generation)
                return;
            m_front = watcher->result();
            m_ratio = ratio;
            m_painted = camera;
            m_painted_items = items;
            m_painted_style = style;
            m_worker = false;
            if (m_ready)
                m_ready();
        });
    watcher->setFuture(QtConcurrent::run(&background::pool(), [render, size, camera, ratio] {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        render(image, image.rect(), camera, ratio);
        return image;
    }));
}

bool Layer::draw(
    QPainter& painter, const Camera& camera, QSize size, qreal ratio, bool zooming, bool caching, QColor uncovered)
{
    if (!m_render || size.isEmpty())
        return true;
    const QSize device(int(std::ceil(size.width() * ratio)), int(std::ceil(size.height() * ratio)));
    bool quality = true;
    if (!caching || m_front.size() != device || m_ratio != ratio || m_painted_style != m_style) {
        // A large content's first picture is painted on a worker: the
        // frame goes out without it (on `uncovered`) and it follows on a
        // later turn, as a zoom's full painting does, instead of holding
        // up the first frame of a large board.
        if (caching && m_context && m_first_on_worker && m_front.isNull()
            && m_items.size() >= FIRST_PICTURE_ON_WORKER_FROM) {
            if (!m_worker)
                start_worker(camera, device, ratio);
            if (uncovered.isValid())
                painter.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), uncovered);
            return false;
        }
        paint_all(camera, device, ratio);
    } else if (m_painted.zoom != camera.zoom) {
        if (!zooming && !m_worker)
            start_worker(camera, m_front.size(), m_ratio);
        quality = false;
    } else if (!(m_painted == camera) && !scroll(camera)) {
        paint_all(camera, device, ratio);
    } else if (m_painted_items != m_items && !repaint_changes()) {
        paint_all(camera, device, ratio);
    }
    // At its own size: one image pixel to one device pixel, also when the
    // ratio is fractional.
    m_front.setDevicePixelRatio(m_ratio);
    if (m_painted == camera) {
        painter.drawImage(QPointF(0, 0), m_front);
    } else {
        // The image of the last zoom, scaled to this one about the origin.
        const qreal k = qreal(camera.zoom) / m_painted.zoom;
        if (uncovered.isValid())
            painter.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), uncovered);
        painter.save();
        painter.translate(camera.x - m_painted.x * k, camera.y - m_painted.y * k);
        painter.scale(k, k);
        painter.drawImage(QPointF(0, 0), m_front);
        painter.restore();
    }
    return quality;
}

// ----- The two layers' content.

std::vector<LayerItem> arrow_items(const std::vector<std::pair<Point, Point>>& arrows)
{
    std::vector<LayerItem> items;
    items.reserve(arrows.size());
    for (const auto& [from, to] : arrows) {
        const float values[4] = { from.x, from.y, to.x, to.y };
        const QRectF world = QRectF(QPointF(from.x, from.y), QPointF(to.x, to.y)).normalized();
        // The head reaches 9 px beyond the line at most.
        items.push_back({ world, 11, hash_bytes(values, sizeof values) });
    }
    return items;
}

LayerRender arrows_render(std::shared_ptr<const ArrowsContent> content)
{
    return [content](QImage& image, const QRect& area, const Camera& camera, qreal ratio) {
        {
            QPainter fill(&image);
            fill.setCompositionMode(QPainter::CompositionMode_Source);
            fill.fillRect(area, content->background);
        }
        if (content->grid)
            paint_grid(image, area, camera, ratio, content->dot);
        // Each arrow alone, as one path: the line and the two wings.
        for (const auto& [from, to] : content->arrows) {
            const Point f = camera.screen(from);
            const Point t = camera.screen(to);
            const QRectF box = QRectF(QPointF(f.x * ratio, f.y * ratio), QPointF(t.x * ratio, t.y * ratio))
                                   .normalized()
                                   .adjusted(-11 * ratio, -11 * ratio, 11 * ratio, 11 * ratio);
            if (!meets(box, area))
                continue;
            const auto head = arrow_head(f, t);
            if (!head)
                continue;
            const QPointF tip(t.x * ratio, t.y * ratio);
            const QLineF segments[3] = { QLineF(QPointF(f.x * ratio, f.y * ratio), tip),
                QLineF(tip, QPointF(head->wing1.x * ratio, head->wing1.y * ratio)),
                QLineF(tip, QPointF(head->wing2.x * ratio, head->wing2.y * ratio)) };
            fill_segments(image, area, segments, float(1.5 * ratio), content->arrow);
        }
    };
}

std::vector<LayerItem> ink_items(const std::vector<tavrik_core::canvas::Stroke>& strokes, std::vector<QRectF>* bounds)
{
    std::vector<LayerItem> items;
    items.reserve(strokes.size());
    if (bounds) {
        bounds->clear();
        bounds->reserve(strokes.size());
    }
    for (const auto& stroke : strokes) {
        const Rect extent = stroke_extent(stroke);
        const QRectF world(extent.x, extent.y, extent.width, extent.height);
        std::uint64_t hash = hash_bytes(&stroke.color, sizeof stroke.color);
        hash = hash_bytes(&stroke.brush, sizeof stroke.brush, hash);
        hash = hash_bytes(stroke.points.data(), stroke.points.size() * sizeof(Point), hash);
        // The widest pen at the largest zoom, and a one-point stroke's disc
        // drawn from the point to the right and down.
        const float reach = ink_style(stroke.brush).width * MAX_ZOOM * 1.5f + 1;
        items.push_back({ world, reach, hash });
        if (bounds)
            bounds->push_back(world);
    }
    return items;
}

void fill_stroke(QImage& image, const QRect& clip, const std::vector<Point>& points, Brush brush, std::uint32_t rgb,
    const Camera& camera, qreal ratio, QPoint origin)
{
    if (points.empty())
        return;
    const float width = ink_width(brush, camera.zoom);
    const InkStyle style = ink_style(brush);
    QColor tint(QRgb(0xFF000000u | rgb));
    tint.setAlphaF(style.opacity);
    const auto device = [&](Point p) { return QPointF(p.x * ratio - origin.x(), p.y * ratio - origin.y()); };
    thread_local std::vector<QLineF> segments;
    segments.clear();
    if (points.size() == 1) {
        // A disc whose bounding square starts at the point.
        const Point p = camera.screen(points[0]);
        const QPointF centre = device({ p.x + width / 2, p.y + width / 2 });
        segments.emplace_back(centre, centre);
    } else {
        QPointF last = device(camera.screen(points[0]));
        for (std::size_t k = 1; k < points.size(); ++k) {
            const QPointF next = device(camera.screen(points[k]));
            segments.emplace_back(last, next);
            last = next;
        }
    }
    fill_segments(image, clip, segments, float(width * ratio), tint);
}

LayerRender ink_render(std::shared_ptr<const InkContent> content)
{
    return [content](QImage& image, const QRect& area, const Camera& camera, qreal ratio) {
        {
            QPainter clear(&image);
            clear.setCompositionMode(QPainter::CompositionMode_Source);
            clear.fillRect(area, Qt::transparent);
        }
        for (std::size_t i = 0; i < content->strokes.size(); ++i) {
            const auto& stroke = content->strokes[i];
            const float width = ink_width(stroke.brush, camera.zoom);
            if (stroke.points.empty() || !meets(screen_rect(content->bounds[i], width * 1.5f + 1, camera, ratio), area))
                continue;
            fill_stroke(image, area, stroke.points, stroke.brush, stroke.color, camera, ratio);
        }
    };
}

} // namespace tavrik_desktop::workspace::canvas::view
