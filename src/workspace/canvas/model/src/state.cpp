/*
 * Carries out the changes to the canvas view state: loading a text, fitting and zooming the
 * camera, selecting, running a pointer gesture, keeping history, and a few board helpers. Text
 * enters through `load`, which decodes it and hands on to `load_decoded`; a long text instead goes
 * through `begin_loading` first and `load_decoded` once its board is ready. A gesture never
 * touches `board`: `move_pointer` writes the camera, the marquee corner or a `preview` copy.
 * `viewport` must hold the surface's layout before fitting or zooming about the centre, since both
 * work from its size.
 */
#include "tavrik_desktop/workspace/canvas/state.h"
#include "tavrik_desktop/workspace/canvas/loading.h"

#include "tavrik_desktop/workspace/desktop_state/desktop_state.h"
#include "tavrik_desktop/workspace/desktop_state/paths.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tavrik_desktop::workspace::canvas {

namespace {

// The order decides what a NaN becomes: fmin picks `most` first, so the result is the upper bound,
// not MIN_ZOOM. A negative zoom, as `fit` computes on a surface not laid out yet, ends at
// MIN_ZOOM.
float clamp_zoom(float zoom, float most = MAX_ZOOM)
{
    // fmin and fmax drop a NaN in favour of the bound.
    return std::fmax(MIN_ZOOM, std::fmin(most, zoom));
}

bool usable(const std::optional<Camera>& camera)
{
    // The zoom needs no isfinite: a NaN fails both comparisons and an infinity fails one.
    return camera && std::isfinite(camera->x) && std::isfinite(camera->y) && camera->zoom >= MIN_ZOOM
        && camera->zoom <= MAX_ZOOM;
}

// The rectangle of a marquee gesture on the surface.
Rect marquee_area(const CanvasDrag::Marquee& marquee, const Rect& viewport)
{
    // The drag may run in any direction, so the smaller coordinate is the corner and the sizes are
    // absolute. With the surface at (100, 50), a drag from (300, 200) to (250, 260) gives x 150, y
    // 150, width 50, height 60.
    return { std::min(marquee.start.x, marquee.current.x) - viewport.x,
        std::min(marquee.start.y, marquee.current.y) - viewport.y, std::fabs(marquee.current.x - marquee.start.x),
        std::fabs(marquee.current.y - marquee.start.y) };
}

} // namespace

// Solves for the offset that leaves the world point (sx - x) / zoom under sx. From offset 0 and
// zoom 1, zooming to 2 at sx = 100 gives x = 100 - 100 · 2 / 1 = -100, and world 100 is still
// drawn at 100.
void Camera::zoom_to(float wanted, float sx, float sy)
{
    const float next = clamp_zoom(wanted);
    x = sx - (sx - x) * next / zoom;
    y = sy - (sy - y) * next / zoom;
    // Assigned last, because both offsets above divide by the old zoom.
    zoom = next;
}

bool CanvasKey::names(const std::filesystem::path& other_root, const NotebookPath& other_path) const
{
    return path == other_path && desktop_state::same_path(root, other_root);
}

void CanvasState::load(const CanvasKey& loaded_key, std::string_view loaded_text, std::optional<Camera> remembered,
    Point pointer)
{
    // Tested before decoding, so that a frame with nothing new costs a comparison and not a
    // decode. `load_decoded` tests again for callers that come to it directly.
    if (key && key->same(loaded_key) && text == loaded_text)
        return;
    auto decoded = Board::decode(loaded_text);
    load_decoded(*this, loaded_key, std::string(loaded_text), decoded ? std::optional<Board>(std::move(*decoded)) : std::nullopt,
        remembered, pointer);
}

bool CanvasState::holds_text(std::string_view editor_text, std::uint64_t revision) const
{
    // Zero is left out because it is also the reset value: otherwise a freshly loaded text would
    // pass for any editor text of the same length at revision 0.
    if (text_revision == revision && revision != 0 && text.size() == editor_text.size())
        return true;
    if (text.size() != editor_text.size() || text != editor_text)
        return false;
    // Remembered only after a full match; a mismatch leaves the old number, so the next call
    // compares again.
    text_revision = revision;
    return true;
}

void begin_loading(CanvasState& state, const CanvasKey& loaded_key, std::optional<Camera> remembered)
{
    if (state.key && state.key->same(loaded_key))
        return;
    state.key = loaded_key;
    // This camera outlasts the loading: when the decoded text arrives the key is already the same,
    // so `load_decoded` ignores its own `remembered` and keeps whatever the user has panned or
    // zoomed to meanwhile.
    state.camera = usable(remembered) ? *remembered : Camera {};
    state.text.clear();
    state.text_revision = 0;
    state.board = {};
    state.invalid = false;
    state.eraser_extents.clear();
    state.selection.clear();
    state.connect_from.reset();
    state.editing.reset();
    state.preview.reset();
    state.eraser_point.reset();
    state.drag.reset();
    state.stroke.reset();
    state.marquee = false;
    state.arrange_panel = false;
    state.eraser = false;
    state.undo.clear();
    state.redo.clear();
}

void load_decoded(CanvasState& state, const CanvasKey& loaded_key, std::string loaded_text,
    std::optional<Board> decoded, std::optional<Camera> remembered, Point pointer)
{
    // Worked out before the key is replaced below; every later choice between keeping and
    // resetting rests on it.
    const bool same = state.key && state.key->same(loaded_key);
    if (same && state.text == loaded_text)
        return;
    if (!same) {
        state.key = loaded_key;
        state.camera = usable(remembered) ? *remembered : Camera {};
    }

    // The old board is kept to the end of the function, so that the edited card's former text can
    // be compared with its new one.
    Board old = std::move(state.board);
    state.text = std::move(loaded_text);
    state.text_revision = 0;
    state.eraser_extents.clear();
    state.invalid = !decoded;
    state.board = decoded ? std::move(*decoded) : Board {};

    if (same)
        prune_selection(state);
    else
        state.selection.clear();
    // An arrow source must name a card of the shown board, so it goes when the new text no longer
    // has that card.
    if (!same || (state.connect_from && !find_card(state.board, *state.connect_from)))
        state.connect_from.reset();

    if (state.editing) {
        // Editing ends when the canvas is another one, or when the card is gone or now locked. A
        // text that did not decode has left an empty board, so it ends here too.
        const Node* card = same ? find_card(state.board, state.editing->id) : nullptr;
        if (!card || card->locked) {
            state.editing.reset();
        } else if (state.editing->loaded) {
            // The page is given the card's text again when it changed.
            const Node* before = find_card(old, state.editing->id);
            // The Markdown is compared, not the raw text, since that is what the page holds: a
            // plain "a*b" that became a rich "a\*b" needs no reload, and neither does a card that
            // only moved.
            state.editing->loaded = before && canvas_markdown(*before) == canvas_markdown(*card);
        }
    }

    // Built from the old board, so it cannot stay; a running move or resize makes a new one below.
    state.preview.reset();
    state.eraser_point.reset();
    if (!same || state.invalid) {
        state.drag.reset();
        state.stroke.reset();
        state.marquee = false;
        state.arrange_panel = false;
        state.eraser = false;
    } else {
        // Must follow the new board and the pruned selection, which the rebuilt preview is made
        // from. Without a gesture it does nothing.
        state.move_pointer(pointer);
    }
    state.undo.clear();
    state.redo.clear();
}

void CanvasState::fit()
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    float min_x = inf, min_y = inf, max_x = -inf, max_y = -inf;
    auto take = [&](float left, float top, float right, float bottom) {
        min_x = std::fmin(min_x, left);
        min_y = std::fmin(min_y, top);
        max_x = std::fmax(max_x, right);
        max_y = std::fmax(max_y, bottom);
    };
    for (const Node& node : board.nodes)
        take(node.x, node.y, node.x + node.width, node.y + node.height);
    for (const auto& stroke_drawn : board.strokes) {
        // The margin on each side of a point is the full brush width, twice its half width.
        const float width = 2 * tavrik_core::canvas::half_width(stroke_drawn.brush);
        for (const Point& point : stroke_drawn.points)
            take(point.x - width, point.y - width, point.x + width, point.y + width);
    }
    // Still infinite when there was neither a card nor an ink point, so there is nothing to fit.
    if (!std::isfinite(min_x)) {
        camera = Camera {};
        return;
    }
    const float w = viewport.width;
    const float h = viewport.height;
    // The 72 is 36 px left and right; the 134 is 98 px above and 36 below, and the 31 added to y
    // shifts the centre to match. On a 1272 × 934 surface, content of 800 × 400 at the origin gets
    // min(1.5, 2) = 1.5, x = 636 - 600 = 36 and y = 467 + 31 - 300 = 198.
    const float zoom = clamp_zoom(std::fmin((w - 72) / (max_x - min_x), (h - 134) / (max_y - min_y)), FIT_ZOOM);
    camera.zoom = zoom;
    camera.x = w / 2 - (min_x + max_x) / 2 * zoom;
    camera.y = h / 2 + 31 - (min_y + max_y) / 2 * zoom;
}

void CanvasState::select_group(std::string_view id, bool toggle)
{
    const Selection group = board.cards_in_group(id);
    const bool all_selected = std::all_of(
        group.begin(), group.end(), [&](const std::string& member) { return selection.contains(member); });
    // A partly selected group is completed first: with only a of {a, b} selected, one toggle adds
    // b and the next removes both.
    if (toggle) {
        if (all_selected)
            for (const auto& member : group)
                selection.erase(member);
        else
            selection.insert(group.begin(), group.end());
        return;
    }
    // A press on one card of a larger selection keeps it for dragging.
    if (!all_selected)
        selection = group;
}

void CanvasState::select_in_marquee()
{
    const auto* gesture = drag ? std::get_if<CanvasDrag::Marquee>(&drag->value) : nullptr;
    if (!gesture)
        return;
    const Rect area = marquee_area(*gesture, viewport);
    // Done before the size test, so a plain click on empty surface clears the selection while one
    // with shift keeps it.
    if (!gesture->additive)
        selection.clear();
    // Narrower than that, the press was a click.
    if (area.width < 3 || area.height < 3)
        return;
    // The tool switches off only after a real marquee; a mere click leaves it on.
    marquee = false;
    Selection hits;
    for (const Node& node : board.nodes) {
        const float left = node.x * camera.zoom + camera.x;
        const float top = node.y * camera.zoom + camera.y;
        const float right = left + node.width * camera.zoom;
        const float bottom = top + node.height * camera.zoom;
        // Any overlap counts, so a card need not lie wholly inside; one that only touches the edge
        // is not hit.
        if (left < area.x + area.width && right > area.x && top < area.y + area.height && bottom > area.y)
            hits.insert(node.id);
    }
    const Selection widened = board.expanded_selection(hits);
    selection.insert(widened.begin(), widened.end());
}

// Each gesture is worked out from its start and not from the previous pointer, so calling this
// again with the same pointer gives the same result and no rounding adds up.
void CanvasState::move_pointer(Point pointer)
{
    if (!drag)
        return;
    // The preview is always the board changed afresh; assigning into a held
    // preview reuses its storage.
    auto fresh_preview = [this]() -> Board& {
        if (preview)
            *preview = board;
        else
            preview = board;
        return *preview;
    };
    std::visit(
        [&](auto& gesture) {
            using G = std::decay_t<decltype(gesture)>;
            if constexpr (std::is_same_v<G, CanvasDrag::Pan>) {
                camera.x = gesture.offset.x + (pointer.x - gesture.start.x);
                camera.y = gesture.offset.y + (pointer.y - gesture.start.y);
            } else if constexpr (std::is_same_v<G, CanvasDrag::Move>) {
                Board& moved = fresh_preview();
                // Pixels become world units by the zoom: 30 px at zoom 0.5 moves the cards by 60.
                moved.move_cards(selection, (pointer.x - gesture.start.x) / camera.zoom,
                    (pointer.y - gesture.start.y) / camera.zoom);
            } else if constexpr (std::is_same_v<G, CanvasDrag::Resize>) {
                Board& resized = fresh_preview();
                for (Node& node : resized.nodes) {
                    if (node.id != gesture.id)
                        continue;
                    if (!node.locked) {
                        // Starts from the width in `board`, since the preview is a fresh copy. A
                        // 200 wide card dragged 300 px left at zoom 2 would be 50 and is held at
                        // 56.
                        node.width = std::clamp(node.width + (pointer.x - gesture.start.x) / camera.zoom,
                            MIN_CARD_WIDTH, tavrik_core::canvas::COORDINATE_BOUND);
                        node.height = std::clamp(node.height + (pointer.y - gesture.start.y) / camera.zoom,
                            MIN_CARD_HEIGHT, tavrik_core::canvas::COORDINATE_BOUND);
                    }
                    break;
                }
            } else {
                gesture.current = pointer;
            }
        },
        drag->value);
}

void CanvasState::remember_camera(desktop_state::DesktopState& state) const
{
    if (!key)
        return;
    state.canvas_views[key->root].insert_or_assign(
        key->path, desktop_state::Camera { camera.x, camera.y, camera.zoom });
}

std::optional<std::string> CanvasState::single() const
{
    if (selection.size() != 1)
        return std::nullopt;
    return *selection.begin();
}

std::optional<std::pair<Rect, bool>> CanvasState::marquee_rect() const
{
    const auto* gesture = drag ? std::get_if<CanvasDrag::Marquee>(&drag->value) : nullptr;
    if (!gesture)
        return std::nullopt;
    return std::pair { marquee_area(*gesture, viewport), gesture->additive };
}

Point surface_centre(const CanvasState& state)
{
    // The inverse of Camera::screen. The viewport's own x and y play no part, as the camera is
    // relative to the surface.
    return { (state.viewport.width / 2 - state.camera.x) / state.camera.zoom,
        (state.viewport.height / 2 - state.camera.y) / state.camera.zoom };
}

void zoom_about_centre(CanvasState& state, float factor)
{
    state.camera.zoom_to(state.camera.zoom * factor, state.viewport.width / 2, state.viewport.height / 2);
}

void record_commit(CanvasState& state, Board before)
{
    state.redo.clear();
    // The redo stack is empty by now, so the limit falls on undo alone: a full stack of 32 is cut
    // to its newest 31 before the push.
    if (state.undo.size() >= HISTORY_LIMIT)
        state.undo.erase(state.undo.begin(), state.undo.end() - (HISTORY_LIMIT - 1));
    state.undo.push_back(std::move(before));
}

bool task_cards_differ(const Board& before, const Board& after)
{
    auto a = before.nodes.begin();
    auto b = after.nodes.begin();
    for (;;) {
        while (a != before.nodes.end() && !a->task_id)
            ++a;
        while (b != after.nodes.end() && !b->task_id)
            ++b;
        // Both iterators now stand on a task card or at the end. The boards differ if just one has
        // run out; if both have, every pair matched.
        if (a == before.nodes.end() || b == after.nodes.end())
            return (a == before.nodes.end()) != (b == after.nodes.end());
        if (*a->task_id != *b->task_id)
            return true;
        ++a;
        ++b;
    }
}

void prune_selection(CanvasState& state)
{
    if (state.selection.empty())
        return;
    Selection kept;
    for (const Node& node : state.board.nodes)
        if (state.selection.contains(node.id))
            kept.insert(node.id);
    // `kept` is a subset of the selection, so equal sizes mean nothing was dropped.
    if (kept.size() != state.selection.size())
        state.selection = std::move(kept);
}

void place_clear_of(const Board& board, Node& node)
{
    // Scanning every card again after each step is quadratic on a long row.
    // The cards near the new card's band, in order of x, are taken in as the
    // card's right edge (x + width + 16) passes them; the card is clear when
    // none taken in reaches past its left edge. Each test keeps the scan's
    // own float expressions, so the card lands exactly where the scan would.
    struct Near {
        float left;
        // The right edge plus the 16 units of clearance.
        float reach;
    };
    std::vector<Near> near;
    // Only x changes below, so the vertical test holds for the whole search and is made once.
    for (const Node& other : board.nodes)
        if (node.y + node.height + 16 > other.y && node.y < other.y + other.height + 16)
            near.push_back({ other.x, other.x + other.width + 16 });
    std::sort(near.begin(), near.end(), [](const Near& a, const Near& b) { return a.left < b.left; });

    const float step = node.width + 24;
    std::size_t taken = 0;
    float reach = -std::numeric_limits<float>::infinity();
    for (;;) {
        // A card taken in stays in, because the new card only moves right; `reach` is the furthest
        // edge so far.
        while (taken < near.size() && node.x + node.width + 16 > near[taken].left)
            reach = std::max(reach, near[taken++].reach);
        // A 100 wide card at x 0 against a 200 wide one at 50 (reach 266) steps by 124 through 124
        // and 248 and stops at 372.
        if (!(node.x < reach))
            return;
        const float next = node.x + step;
        // A step that no longer moves the card (past float precision) would
        // never end; the board's bound refuses such a card anyway.
        if (!(next > node.x))
            return;
        node.x = next;
    }
}

std::string canvas_markdown(const Node& node)
{
    if (node.rich)
        return node.text;
    std::string out;
    out.reserve(node.text.size() + node.text.size() / 8);
    for (const char c : node.text) {
        const auto u = static_cast<unsigned char>(c);
        // These ranges are the ASCII punctuation. Bytes of a multi-byte UTF-8 character are 128 or
        // more, so no backslash splits one; "1. a*b" becomes "1\. a\*b".
        if ((u >= 33 && u <= 47) || (u >= 58 && u <= 64) || (u >= 91 && u <= 96) || (u >= 123 && u <= 126))
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// The pointer leads into `board.nodes` and is good only until those cards are changed or replaced.
const Node* find_card(const Board& board, std::string_view id)
{
    for (const Node& node : board.nodes)
        if (node.id == id)
            return &node;
    return nullptr;
}

std::uint64_t strokes_fingerprint(const std::vector<tavrik_core::canvas::Stroke>& strokes)
{
    std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ strokes.size();
    const auto mix = [&hash](std::uint64_t value) {
        // Depends on the hash so far, so the order of the strokes counts as well as their values.
        hash ^= value + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2);
    };
    const auto bits = [](Point p) {
        std::uint32_t x;
        std::uint32_t y;
        std::memcpy(&x, &p.x, sizeof x);
        std::memcpy(&y, &p.y, sizeof y);
        return (std::uint64_t(x) << 32) | y;
    };
    for (const auto& stroke : strokes) {
        mix(stroke.points.size() * 4 + std::uint64_t(stroke.brush));
        mix(stroke.color);
        // front and back need at least one point; an empty stroke still counts by its size, brush
        // and colour.
        if (!stroke.points.empty()) {
            mix(bits(stroke.points.front()));
            mix(bits(stroke.points.back()));
        }
    }
    return hash;
}

// Covers the points alone, without the ink's width, which `fit` does add.
Rect stroke_extent(const tavrik_core::canvas::Stroke& stroke)
{
    if (stroke.points.empty())
        return {};
    float left = stroke.points[0].x, right = left, top = stroke.points[0].y, bottom = top;
    for (const Point& p : stroke.points) {
        left = std::min(left, p.x);
        right = std::max(right, p.x);
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
    return { left, top, right - left, bottom - top };
}

} // namespace tavrik_desktop::workspace::canvas
