// The surface's cached layers: a surface-sized image in device pixels
// painted for one camera, moved on a pan (only what came into view is
// painted), shown scaled while the zoom changes and painted again off the
// UI thread once it rests, and painted again only where its content
// changed after an edit. Also the line filler the layers draw arrows and
// ink with. Private to the canvas page.
#pragma once

#include "tavrik_desktop/workspace/canvas/state.h"

#include <QtCore/QRect>
#include <QtCore/QRectF>
#include <QtGui/QColor>
#include <QtGui/QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

class QObject;
class QPainter;
class QLineF;

namespace tavrik_desktop::workspace::canvas::view {

// Fills, in `image` (premultiplied ARGB) within `clip`, the union of the
// round-capped segments `segments` (device pixels) stroked `width` wide, in
// `colour`: each pixel is blended once, so the joins of one path never
// darken. Any thread. A zero-length segment is a disc.
void fill_segments(QImage& image, const QRect& clip, std::span<const QLineF> segments, float width, QColor colour);

// One drawn thing of a layer, to find what an edit changed: its extent in
// world units, how far its drawing reaches beyond that in surface pixels,
// and a hash of what it draws.
struct LayerItem {
    QRectF world;
    float reach = 0;
    std::uint64_t hash = 0;
    friend bool operator==(const LayerItem&, const LayerItem&) = default;
};

// Paints the layer's content for `camera` at `ratio` within `device_area`
// of `image`, which it first fills or clears there. Called on the UI
// thread or a worker; it must hold its own copy of the content.
using LayerRender
    = std::function<void(QImage& image, const QRect& device_area, const Camera& camera, qreal ratio)>;

// From this many items a layer's first picture is painted on a worker
// (Layer::draw).
inline constexpr std::size_t FIRST_PICTURE_ON_WORKER_FROM = 256;

class Layer {
public:
    // The content to show from now on: `items` describe it, `make` gives
    // its renderer and is only called when the items or `style` (theme
    // colours) differ from the last content.
    void set_content(std::vector<LayerItem> items, std::uint64_t style, const std::function<LayerRender()>& make);
    // Draws the layer over `painter` (surface pixels) for `camera`. While
    // `zooming` a zoom change only scales the image; after it a full
    // painting starts on a worker and `ready` is called on the UI thread
    // when it arrives. With `caching` off everything is painted afresh.
    // The first picture of a content of FIRST_PICTURE_ON_WORKER_FROM items
    // or more is painted on a worker the same way; the frame shows
    // `uncovered` (nothing when it is no colour) in its place meanwhile.
    // True when what was drawn is at full quality. A scaled image is drawn
    // over `uncovered` when that is a colour.
    bool draw(QPainter& painter, const Camera& camera, QSize size, qreal ratio, bool zooming, bool caching,
        QColor uncovered = {});
    // Takes `image`, painted for `camera` at `ratio` from the content last
    // set, as the picture drawn from now on.
    void adopt(QImage image, const Camera& camera, qreal ratio);
    // With this off, the first picture is painted in place whatever the
    // content's size: for a layer that must show in the frame that made it.
    void set_first_picture_on_worker(bool on) { m_first_on_worker = on; }
    // `ready` runs on `context`'s thread while it lives.
    void set_ready(QObject* context, std::function<void()> ready)
    {
        m_context = context;
        m_ready = std::move(ready);
    }
    // Whether content was ever set.
    bool has_content() const { return m_has_content; }
    std::size_t bytes() const;
    void drop();

private:
    void paint_all(const Camera& camera, QSize size, qreal ratio);
    // The front picture is now of `camera` at `ratio`, with the items and
    // style as they stand; what a worker was painting is out of date.
    void took_picture(const Camera& camera, qreal ratio);
    void paint_area(const QRect& device_area);
    bool scroll(const Camera& camera);
    bool repaint_changes();
    // Paints the whole picture for `camera` at `size` and `ratio` on a
    // worker; `ready` follows when it is the latest one asked for.
    void start_worker(const Camera& camera, QSize size, qreal ratio);

    QImage m_front;
    QImage m_back;
    Camera m_painted;
    qreal m_ratio = 0;
    std::uint64_t m_painted_style = 0;
    std::vector<LayerItem> m_painted_items;
    std::vector<LayerItem> m_items;
    std::uint64_t m_style = 0;
    bool m_has_content = false;
    LayerRender m_render;
    QObject* m_context = nullptr;
    std::function<void()> m_ready;
    // Each worker's result is taken only when it is the latest asked for.
    std::shared_ptr<int> m_generation = std::make_shared<int>(0);
    bool m_worker = false;
    bool m_first_on_worker = true;
};

// The layer under the cards: the background, the dot grid and the arrows
// (world units), in the given colours. Without `grid` only the arrows, over
// the background (transparent for a layer drawn over another).
struct ArrowsContent {
    QColor background;
    QColor dot;
    QColor arrow;
    std::vector<std::pair<Point, Point>> arrows;
    bool grid = true;
};
std::vector<LayerItem> arrow_items(const std::vector<std::pair<Point, Point>>& arrows);
LayerRender arrows_render(std::shared_ptr<const ArrowsContent> content);

// The layer over the cards: the committed ink strokes, with their extents.
struct InkContent {
    std::vector<tavrik_core::canvas::Stroke> strokes;
    std::vector<QRectF> bounds;
};
// The items of `strokes` and, through `bounds`, their extents in world units.
std::vector<LayerItem> ink_items(const std::vector<tavrik_core::canvas::Stroke>& strokes, std::vector<QRectF>* bounds = nullptr);
LayerRender ink_render(std::shared_ptr<const InkContent> content);
// Fills one stroke (world points) for `camera` at `ratio` into `image`
// within `clip`, `origin` being the image's place in the surface's device
// pixels; the layer and the stroke being drawn look alike this way.
void fill_stroke(QImage& image, const QRect& clip, const std::vector<Point>& points, Brush brush, std::uint32_t rgb,
    const Camera& camera, qreal ratio, QPoint origin = {});

// A fast hash of bytes, for the items.
std::uint64_t hash_bytes(const void* data, std::size_t size, std::uint64_t seed = 1469598103934665603ull);

} // namespace tavrik_desktop::workspace::canvas::view
